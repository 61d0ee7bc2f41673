// Saved runs, end to end: a run continued from its "state.bin" writes
// exactly the bytes of every output file of one run of the combined
// length, for the regression cases (one response with prediction, two
// responses with S, B and the base mean sampled, censoring, periodic
// reinitialisation, the distance-based similarity, a start from all
// singletons whose number of clusters falls, the log-likelihood outputs),
// split anywhere, in
// several steps, and from a state older than the files; a state file that
// belongs to another run, or to files that are not its own, is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/settings.h"
#include "tests/helpers/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

const char* const kState = "state.bin";

std::string case_dir(const std::string& name) { return testutil::fixture("regression/" + name); }

// A fresh copy of a regression case's inputs.
std::string copy_case(const std::string& name, const std::string& tag) {
  const std::string dir = testutil::make_temp_dir(tag + "-" + name);
  testutil::copy_dir_files(case_dir(name), dir);
  return dir;
}

// Sets values of the directory's "init.mdp".
void set(const std::string& dir, const std::map<std::string, std::string>& values) {
  const std::string file = dir + "/init.mdp";
  write_file(file, testutil::text(testutil::with(testutil::parse_settings(read_file(file)), values)));
}

testutil::RunResult run(const std::string& dir, const std::map<std::string, std::string>& values) {
  set(dir, values);
  return testutil::run_ppmcov(dir);
}

void run_ok(const std::string& dir, const std::map<std::string, std::string>& values) {
  testutil::RunResult r = run(dir, values);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(r.err, "");
}

// The output files of a run: every regular file but the inputs and the
// state.
std::set<std::string> outputs(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (e.is_regular_file() && f != "init.mdp" && f != "data.mdp" && f != "py-init.mdp" &&
        f != "pyvec-init.mdp" && f != kState)
      names.insert(f);
  }
  return names;
}

void expect_same_files(const std::string& want_dir, const std::string& got_dir) {
  const std::set<std::string> want = outputs(want_dir);
  EXPECT_EQ(outputs(got_dir), want);
  for (const std::string& f : want)
    EXPECT_EQ(read_file(got_dir + "/" + f), read_file(want_dir + "/" + f)) << f << " differs";
}

struct Case {
  const char* name;
  std::map<std::string, std::string> settings;  // changed in its "init.mdp"
};

const Case kCases[] = {
    {"uni_mixed", {}},
    {"biv_priors", {}},
    {"censored", {}},
    {"reinit", {}},
    {"dahl", {}},
    {"k0_n", {}},
    // The running log-likelihood summaries and the appended matrix.
    {"censored", {{"loglik", "1"}, {"loglik-draws", "1"}}},
    {"biv_priors", {{"loglik", "1"}, {"loglik-draws", "1"}}},
};

// A fresh copy of a case's inputs with its settings.
std::string copy_case(const Case& c, const std::string& tag) {
  const std::string dir = copy_case(c.name, tag);
  set(dir, c.settings);
  return dir;
}

std::string run_whole(const Case& c, int n_iter) {
  const std::string dir = copy_case(c, "whole");
  run_ok(dir, {{"niter", std::to_string(n_iter)}});
  return dir;
}

struct Split {
  const char* name;
  std::vector<int> lengths;  // niter of the first run, then of each continuation
};

// niter 90 in every case; the cases' burn-in ends between 5 and 20, their
// output period is 3 or 5 and "reinit" restarts every 25 iterations.
const Split kSplits[] = {
    {"within the burn-in", {3, 90}},
    {"between output steps", {37, 90}},
    {"right after an output step", {41, 90}},
    {"at a reinitialisation", {50, 90}},
    {"in three steps", {20, 61, 90}},
    {"before the first iteration", {0, 90}},
    {"no more iterations", {90, 90}},
};

TEST(Restart, ContinuedRunWritesTheBytesOfOneRun) {
  for (const Case& c : kCases) {
    const std::string name = c.name;
    const std::string whole = run_whole(c, 90);
    for (const Split& sp : kSplits) {
      SCOPED_TRACE(std::string(name) + ", " + sp.name);
      const std::string dir = copy_case(c, "parts");
      run_ok(dir, {{"niter", std::to_string(sp.lengths[0])}, {"state", "1"}});
      for (size_t i = 1; i < sp.lengths.size(); i++) {
        testutil::RunResult r = run(dir, {{"niter", std::to_string(sp.lengths[i])}, {"state", "0"},
                                          {"continue", "1"}, {"verbose", "0"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The short report of the first iteration run (with nothing
        // redone before it).
        const std::string first = std::to_string(sp.lengths[i - 1]) + ":";
        const size_t report = r.out.find("pred_init\n") + 10;
        if (sp.lengths[i] > sp.lengths[i - 1]) {
          EXPECT_EQ(r.out.substr(report, first.size()), first) << r.out;
        }
      }
      expect_same_files(whole, dir);
      if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }
    // The state file of a run kept in full is the one its continuation
    // saves.
    const std::string a = copy_case(c, "state-a"), b = copy_case(c, "state-b");
    run_ok(a, {{"niter", "90"}, {"state", "1"}});
    run_ok(b, {{"niter", "41"}, {"state", "1"}});
    run_ok(b, {{"niter", "90"}, {"continue", "1"}});
    EXPECT_EQ(read_file(b + "/" + kState), read_file(a + "/" + kState));
    if (!::testing::Test::HasFailure()) {
      fs::remove_all(whole);
      fs::remove_all(a);
      fs::remove_all(b);
    }
  }
}

// A state taken earlier than the files (as after a run stopped between two
// output steps, or a state kept from an earlier point): the records after
// it are cut off and written again.
TEST(Restart, OlderStateCutsTheFilesBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string whole = run_whole(c, 90);
    const std::string dir = copy_case(c, "older");
    run_ok(dir, {{"niter", "41"}, {"state", "1"}});
    const std::string at41 = read_file(dir + "/" + kState);
    run_ok(dir, {{"niter", "70"}, {"state", "0"}, {"continue", "1"}});
    write_file(dir + "/" + kState, at41);
    run_ok(dir, {{"niter", "90"}});
    expect_same_files(whole, dir);
    if (!::testing::Test::HasFailure()) {
      fs::remove_all(whole);
      fs::remove_all(dir);
    }
  }
}

// The state is kept at every output step: a run stopped by a failure
// continues from the last output step before it.  In "uni_mixed" the trace
// output runs every 5 iterations from 25 on and the prediction every 10;
// the first prediction update (iteration 30, after its trace records)
// fails here, so the run continues from the state of iteration 25.
TEST(Restart, StoppedRunContinuesFromItsLastOutputStep) {
  const std::string whole = run_whole({"uni_mixed", {}}, 90);
  const std::string dir = copy_case("uni_mixed", "stopped");
  fs::create_directory(dir + "/py-p.mdp.tmp");
  testutil::RunResult r = run(dir, {{"niter", "90"}, {"state", "1"}});
  ASSERT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("py-p.mdp"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::record_iterations(read_file(dir + "/par.mdp")), (std::vector<int>{25, 30}));
  fs::remove(dir + "/py-p.mdp.tmp");
  r = run(dir, {{"state", "0"}, {"continue", "1"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("pred_init\n") + 10, 3), "26:") << r.out;
  expect_same_files(whole, dir);
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(whole);
    fs::remove_all(dir);
  }
}

// The console report and nprintallpars do not enter the files; the seed
// of a run without one is 0.
TEST(Restart, ChangesThatLeaveTheDrawsAlone) {
  const std::string whole = run_whole({"uni_mixed", {}}, 90);
  const std::string dir = copy_case("uni_mixed", "free");
  run_ok(dir, {{"niter", "37"}, {"state", "1"}});
  run_ok(dir, {{"niter", "90"}, {"continue", "1"}, {"verbose", "-1"}, {"nprintallpars", "7"}});
  expect_same_files(whole, dir);
  const std::string seed0 = copy_case("uni_mixed", "seed0");
  run_ok(seed0, {{"niter", "90"}, {"seed", "0"}});
  expect_same_files(whole, seed0);
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(whole);
    fs::remove_all(dir);
    fs::remove_all(seed0);
  }
}

// Another seed, another chain; the same seed, the same chain.
TEST(Restart, SeedGivesItsOwnChain) {
  const std::string a = copy_case("biv_priors", "seed-a"), b = copy_case("biv_priors", "seed-b");
  const std::string plain = run_whole({"biv_priors", {}}, 60);
  run_ok(a, {{"seed", "12345"}});
  run_ok(b, {{"seed", "12345"}});
  expect_same_files(a, b);
  for (const char* f : {"par.mdp", "member.mdp", "mu.mdp", "S.mdp", "pyvec-y.mdp"})
    EXPECT_NE(read_file(a + "/" + f), read_file(plain + "/" + f)) << f;
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(a);
    fs::remove_all(b);
    fs::remove_all(plain);
  }
}

enum Stream { Out, Err };

struct Refusal {
  const char* name;
  // Applied to a directory that holds the finished run of 37 iterations of
  // "uni_mixed" with its state; then the run is continued to 90.
  std::function<void(const std::string&)> damage;
  std::map<std::string, std::string> settings;
  Stream stream;
  std::string message;
};

std::vector<Refusal> refusals() {
  const std::string other =
      "\n\n *** Error in continue \n\"state.bin\" was saved by a run with other settings or data: "
      "it cannot continue a run of these \"init.mdp\", \"data.mdp\" and prediction settings (only "
      "niter, verbose, nprintallpars, state and continue may change)\n";
  auto edit_state = [](std::function<void(std::string&)> f) {
    return [f](const std::string& dir) {
      std::string s = read_file(dir + "/" + kState);
      f(s);
      write_file(dir + "/" + kState, s);
    };
  };
  auto nothing = [](const std::string&) {};
  return {
      {"no state file", [](const std::string& dir) { fs::remove(dir + "/" + kState); }, {}, Err,
       "trying to open file 'state.bin'\n ** .. exiting program (from a function in "
       "'interface').\n ** No such file or directory\n"},
      {"another hyperparameter", nothing, {{"alpha-init", "2.5"}}, Out, other},
      {"another burn-in", nothing, {{"ndiscard", "6"}}, Out, other},
      {"another seed", nothing, {{"seed", "1"}}, Out, other},
      {"other data",
       [](const std::string& dir) {
         std::string d = read_file(dir + "/data.mdp");
         d[d.find_last_of("0123456789")] ^= 1;
         write_file(dir + "/data.mdp", d);
       },
       {}, Out, other},
      {"another prediction grid",
       [](const std::string& dir) {
         std::string d = read_file(dir + "/py-init.mdp");
         d[d.find_last_of("0123456789")] ^= 1;
         write_file(dir + "/py-init.mdp", d);
       },
       {}, Out, other},
      {"fewer iterations than saved", nothing, {{"niter", "36"}}, Out,
       "niter=36 in \"init.mdp\": the run saved in \"state.bin\" has already reached iteration 37, "
       "so niter must be at least 37\n"},
      {"a state file cut short", edit_state([](std::string& s) { s.resize(s.size() - 9); }), {},
       Out, "\"state.bin\" is not a whole state file of ppmcov: it ends too early\n"},
      {"bytes after the state", edit_state([](std::string& s) { s += "x"; }), {}, Out,
       "\"state.bin\" is not a whole state file of ppmcov: it goes on after the end of the state\n"},
      {"not a state file", edit_state([](std::string& s) { s = "niter 90\n"; }), {}, Out,
       "\"state.bin\" is not a whole state file of ppmcov: it ends too early\n"},
      {"another file's beginning", edit_state([](std::string& s) { s[0] = 'P'; }), {}, Out,
       "\"state.bin\" is not a whole state file of ppmcov: it does not begin as one\n"},
      {"a trace file shorter than saved",
       [](const std::string& dir) { write_file(dir + "/member.mdp", " 10 2\n"); }, {}, Out,
       "\"member.mdp\" holds 6 bytes, fewer than the "},
      {"a trace file removed", [](const std::string& dir) { fs::remove(dir + "/par.mdp"); }, {},
       Out, "\"par.mdp\" holds 0 bytes, fewer than the "},
  };
}

TEST(Restart, StateOfAnotherRunIsRefused) {
  const std::string saved = copy_case("uni_mixed", "saved");
  run_ok(saved, {{"niter", "37"}, {"state", "1"}});
  for (const Refusal& rf : refusals()) {
    SCOPED_TRACE(rf.name);
    const std::string dir = testutil::make_temp_dir("refused");
    testutil::copy_dir_files(saved, dir);
    rf.damage(dir);
    std::map<std::string, std::string> values = {{"niter", "90"}, {"continue", "1"}};
    for (const auto& v : rf.settings) values[v.first] = v.second;
    const std::string before = read_file(dir + "/mu.mdp");
    testutil::RunResult r = run(dir, values);
    EXPECT_EQ(r.status, 1);
    const std::string& on = rf.stream == Out ? r.out : r.err;
    EXPECT_NE(on.find(rf.message), std::string::npos) << on;
    EXPECT_EQ(rf.stream == Out ? r.err : std::string(), "");
    // Nothing of the saved run's files is touched.
    EXPECT_EQ(read_file(dir + "/mu.mdp"), before);
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(saved);
}

}  // namespace
