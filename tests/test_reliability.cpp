// Reliability of the output and of the input checks:
//  - every trace record and every prediction block reaches its file in one
//    write(2), so a run stopped at any moment cannot leave half a record;
//  - runs killed with SIGKILL at many moments leave every appended file at
//    a whole record (a prefix of a complete run that ends at a record
//    boundary) and every rewritten file complete;
//  - a failing write (a full device) stops the run with a message naming
//    the file and exit status 1;
//  - huge prediction grids are refused with a message instead of
//    exhausting memory;
//  - the inputs that fuzzing found faults with end with their message.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "predict/predict2.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "support/nrutil.h"
#include "tests/helpers/settings.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const std::string kExamples = std::string(PPMCOV_SOURCE_DIR) + "/examples/";

// A working directory with the univariate example (all covariate kinds,
// density grid and predictive draws) and the given settings changed.
std::string example_dir(const std::string& tag, const std::map<std::string, std::string>& edits) {
  return testutil::copy_with_settings(kExamples + "univariate", tag, edits);
}

void remove_tree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

// The names in dir that end in ".tmp": temporary files of rewritten files
// (or links standing at their names) left behind.
std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Output at every iteration from the first one on, so that a kill at any
// moment is likely to meet a write.
const std::map<std::string, std::string> kEveryIteration = {
    {"ndiscard", "0"}, {"npi", "1"}, {"npredupdate", "1"}, {"nreinit", "0"}};

// ------------------------------------------------ one write per record

// Number of write system calls this process has made so far.
long write_calls() {
  std::string io = read_file("/proc/self/io");
  size_t at = io.find("syscw:");
  return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 6);
}

class OneWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    dir_ = testutil::make_temp_dir("onewrite");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    if (write_calls() < 0) GTEST_SKIP() << "no /proc/self/io";
  }
  void TearDown() override {
    ASSERT_EQ(chdir(home_), 0);
    remove_tree(dir_);
  }

  // A univariate state of n_obs observations in one cluster, with one
  // covariate of each kind: the member record alone is several kilobytes,
  // more than one stdio buffer.
  static void make_state(int n_obs) {
    n = dta.n_obs = n_obs;
    p0 = dta.p0 = 1;
    p1 = dta.p1 = 1;
    p2 = dta.p2 = 1;
    p3 = dta.p3 = 0;
    p4 = dta.p4 = 1;
    p = dta.p = 4;
    dta.q2 = ivector(0, 0);
    dta.q2[0] = dta.mx_q2 = 3;
    allocate_state();
    mdp.n_class = 1;
    mdp.count[0] = n;
    B_prior = 0;
    iter = 1234;
  }

  char home_[4096];
  std::string dir_;
};

TEST_F(OneWrite, EveryTraceRecordIsOneSystemWrite) {
  make_state(3000);
  init_output();
  std::fflush(stdout);
  long before = write_calls();
  print_pi();  // mu, V, member, mj1, pij2, aj4
  EXPECT_EQ(write_calls() - before, 6);
  ASSERT_GT(read_file("member.mdp").size(), 2 * 4096u);

  before = write_calls();
  write_pars(iter);  // par, mean, S
  EXPECT_EQ(write_calls() - before, 3);
}

TEST_F(OneWrite, EveryPredictionFileIsOneSystemWrite) {
  make_state(20);
  // The continuous covariate's variances: the vectors' similarity is
  // checked when they are read.
  sim.V1[0] = sim.B1[0] = 1;
  mdp.py = 1;
  mdp.pyvec = 0;
  // A grid whose rows are tens of kilobytes long.
  write_file("py-init.mdp", " ny 3000\n nx 2\n yi 0\n ygrid -5 5\n xgrid 0 0 1  1 1 2\n");
  pred_reset();
  pred_init();
  std::fflush(stdout);
  long before = write_calls();
  pred_finish();  // py-y, py-x, py-p, py-S, py-pi, py-Si
  EXPECT_EQ(write_calls() - before, 6);
  ASSERT_GT(read_file("py-pi.mdp").size(), 10 * 4096u);
  pred_reset();
}

// ------------------------------------------------------- the kill test

// Whitespace-separated tokens of s as [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> tokens(const std::string& s) {
  std::vector<std::pair<size_t, size_t>> t;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) i++;
    if (i > b) t.push_back({b, i});
  }
  return t;
}

using Bounds = std::set<size_t>;

// Records of `rows` table rows each; a row ends with a line break that is
// not followed by the tab of a continuation line.
Bounds row_records(const std::string& s, int rows) {
  Bounds b{0};
  int r = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '\n' && (i + 1 >= s.size() || s[i + 1] != '\t') && ++r % rows == 0) b.insert(i + 1);
  return b;
}

// Records that open with a header line "\n iter K" (similarity tables).
Bounds header_records(const std::string& s) {
  Bounds b{0, s.size()};
  for (size_t i = 1; i + 1 < s.size(); i++)
    if (s[i] == '\n' && s[i + 1] == ' ') b.insert(i);
  return b;
}

// Cluster blocks "\n iter\t count\nvalue "; a record is the run of blocks
// of one iteration.
Bounds cluster_block_records(const std::string& s) {
  Bounds b{0, s.size()};
  long last = -1;
  for (size_t i = 0; i + 1 < s.size(); i++)
    if (s[i] == '\n' && s[i + 1] == ' ') {
      long it = std::strtol(s.c_str() + i + 1, nullptr, 10);
      if (it != last && last >= 0) b.insert(i);
      last = it;
    }
  return b;
}

// Pairs "iter value" on one line; `trailing` when each value is followed
// by a blank of its own record.
Bounds pair_records(const std::string& s, bool trailing) {
  Bounds b{0};
  auto t = tokens(s);
  for (size_t k = 1; k < t.size(); k += 2) b.insert(t[k].second + (trailing ? 1 : 0));
  return b;
}

struct AppendedFile {
  const char* name;
  std::function<Bounds(const std::string&)> records;
};

const std::vector<AppendedFile>& appended_files() {
  static const std::vector<AppendedFile> files = {
      {"par.mdp", [](const std::string& s) { return row_records(s, 1); }},
      {"mu.mdp", [](const std::string& s) { return row_records(s, 1); }},
      {"member.mdp", [](const std::string& s) { return row_records(s, 1); }},
      {"V.mdp", cluster_block_records},
      {"mj1.mdp", header_records},
      {"pij2.mdp", header_records},
      {"aj4.mdp", header_records},
      {"S.mdp", [](const std::string& s) { return pair_records(s, true); }},
      {"B.mdp", [](const std::string& s) { return pair_records(s, true); }},
      {"mean.mdp", [](const std::string& s) { return pair_records(s, false); }},
      // Blocks of nx = 3 grid rows and 3 draws.
      {"py-pi.mdp", [](const std::string& s) { return row_records(s, 3); }},
      {"py-Si.mdp", [](const std::string& s) { return row_records(s, 3); }},
      {"pyvec-y.mdp", [](const std::string& s) { return row_records(s, 3); }},
  };
  return files;
}

// Table rows of a file (a row with its continuation lines), each as the
// number of values it holds; -1 for a row with text that is not a number,
// or when the file does not end with a line break.
std::vector<int> table_rows(const std::string& s) {
  std::vector<int> rows;
  if (s.empty() || s.back() != '\n') return {-1};
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i;
    while (end < s.size() && !(s[end] == '\n' && (end + 1 >= s.size() || s[end + 1] != '\t'))) end++;
    std::string row = s.substr(i, end - i);
    int count = 0;
    for (auto& t : tokens(row)) {
      std::string tok = row.substr(t.first, t.second - t.first);
      char* stop = nullptr;
      std::strtod(tok.c_str(), &stop);
      if (*stop != '\0') return {-1};
      count++;
    }
    rows.push_back(count);
    i = end + 1;
  }
  return rows;
}

// A rewritten table is complete: `rows` rows of `cols` values each (cols
// 0: any width, the same in every row).
void expect_complete_table(const std::string& dir, const char* name, int rows, int cols,
                           const std::string& when) {
  std::string path = dir + "/" + name;
  if (!file_exists(path)) return;
  std::vector<int> r = table_rows(read_file(path));
  ASSERT_EQ(r.size(), static_cast<size_t>(rows)) << name << " " << when;
  for (int c : r) EXPECT_EQ(c, cols == 0 ? r[0] : cols) << name << " " << when;
  EXPECT_GT(r[0], 0) << name << " " << when;
}

pid_t start_ppmcov(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (chdir(dir.c_str()) != 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(PPMCOV_BIN, PPMCOV_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Fixed-seed xorshift for the kill moments.
uint64_t next_random(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return *s;
}

TEST(Kill, EveryFileHoldsWholeRecordsAtAnyMoment) {
  // The reference: a complete run that goes far beyond what any killed run
  // reaches.  The chain does not depend on the number of iterations, so
  // every killed run's appended files are prefixes of the reference's.
  auto ref_edits = kEveryIteration;
  ref_edits["niter"] = "400";
  std::string ref_dir = example_dir("kill-ref", ref_edits);
  ASSERT_EQ(testutil::run_ppmcov(ref_dir).status, 0);
  std::map<std::string, std::string> ref;
  std::map<std::string, Bounds> records;
  for (const auto& f : appended_files()) {
    ref[f.name] = read_file(ref_dir + "/" + f.name);
    records[f.name] = f.records(ref[f.name]);
  }
  const char* once[] = {"py-y.mdp", "py-x.mdp", "pyvec-x.mdp"};
  for (const char* name : once) ref[name] = read_file(ref_dir + "/" + name);
  remove_tree(ref_dir);

  auto run_edits = kEveryIteration;
  run_edits["niter"] = "1000000";
  uint64_t seed = 0x9e3779b97f4a7c15ULL;
  const int kills = 30;
  int cut_inside_a_file = 0;
  int kernel_cuts = 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int k = 0; k < kills; k++) {
    std::string dir = example_dir("kill", run_edits);
    const unsigned delay_us = 1000 + next_random(&seed) % 250000;
    pid_t pid = start_ppmcov(dir);
    ASSERT_GT(pid, 0);
    usleep(delay_us);
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the run ended by itself before the kill";

    const std::string when = "after a kill at " + std::to_string(delay_us) + " us";
    for (const auto& f : appended_files()) {
      std::string path = dir + "/" + f.name;
      if (!file_exists(path)) continue;
      std::string got = read_file(path);
      const std::string& full = ref.at(f.name);
      ASSERT_LT(got.size(), full.size()) << f.name << ": the reference run is too short " << when;
      EXPECT_EQ(full.compare(0, got.size(), got), 0) << f.name << " differs from the run " << when;
      if (!records.at(f.name).count(got.size())) {
        // One write(2) is all the program can do: the kernel copies a write
        // into the page cache page by page and gives up at the next page
        // when the process is killed during the copy.  A cut anywhere else
        // means the record went out in several writes.
        EXPECT_EQ(got.size() % page, 0u)
            << f.name << " ends inside a record (" << got.size() << " bytes) " << when;
        kernel_cuts++;
      }
      if (!got.empty()) cut_inside_a_file++;
    }
    for (const char* name : once) {
      if (!file_exists(dir + "/" + name)) continue;
      EXPECT_EQ(read_file(dir + "/" + name), ref[name]) << name << " " << when;
    }
    expect_complete_table(dir, "pj.mdp", 10, 0, when);
    expect_complete_table(dir, "py-p.mdp", 3, 60, when);
    expect_complete_table(dir, "py-S.mdp", 3, 60, when);
    remove_tree(dir);
  }
  // Most kills came after the first output step.
  EXPECT_GT(cut_inside_a_file, kills);
  ::testing::Test::RecordProperty("kernel_page_cuts", kernel_cuts);
  if (kernel_cuts > 0)
    std::printf("note: %d file(s) cut by the kernel at a page boundary inside one write\n",
                kernel_cuts);
}

// ------------------------------------------------------- a full device

struct FullCase {
  const char* file;  // the name linked to /dev/full
  const char* what;  // the file named in the message
};

TEST(FullDevice, AFailedWriteStopsTheRunNamingTheFile) {
  // Rewritten files are written to a temporary file that is renamed over
  // them, so the temporary file is the one that meets the full device; it
  // is removed when the write fails.
  const FullCase cases[] = {
      {"par.mdp", "par.mdp"},         {"mu.mdp", "mu.mdp"},
      {"V.mdp", "V.mdp"},             {"S.mdp", "S.mdp"},
      {"member.mdp", "member.mdp"},   {"B.mdp", "B.mdp"},
      {"mean.mdp", "mean.mdp"},       {"mj1.mdp", "mj1.mdp"},
      {"pij2.mdp", "pij2.mdp"},       {"aj4.mdp", "aj4.mdp"},
      {"pj.mdp.tmp", "pj.mdp.tmp"},   {"py-y.mdp.tmp", "py-y.mdp.tmp"},
      {"py-x.mdp.tmp", "py-x.mdp.tmp"}, {"py-p.mdp.tmp", "py-p.mdp.tmp"},
      {"py-S.mdp.tmp", "py-S.mdp.tmp"}, {"py-pi.mdp", "py-pi.mdp"},
      {"py-Si.mdp", "py-Si.mdp"},     {"pyvec-x.mdp.tmp", "pyvec-x.mdp.tmp"},
      {"pyvec-y.mdp", "pyvec-y.mdp"},
  };
  auto edits = kEveryIteration;
  edits["niter"] = "5";
  for (const FullCase& c : cases) {
    std::string dir = example_dir("full", edits);
    ASSERT_EQ(symlink("/dev/full", (dir + "/" + c.file).c_str()), 0) << c.file;
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find("\n ** Error  in function '"), std::string::npos) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find("',  trying to "), std::string::npos) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(" '") + c.what +
                         "'\n ** .. exiting program (from a function in 'interface').\n"
                         " ** No space left on device\n"),
              std::string::npos)
        << c.file << ": " << r.err;
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>()) << c.file;
    remove_tree(dir);
  }
}

TEST(FullDevice, AConsoleThatCannotBeWrittenFailsTheRun) {
  auto edits = kEveryIteration;
  edits["niter"] = "5";
  std::string dir = example_dir("full-console", edits);
  std::string cmd = "cd '" + dir + "' && '" PPMCOV_BIN "' > /dev/full 2> stderr.txt < /dev/null";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(read_file(dir + "/stderr.txt"),
            "\n ** Error  in function 'ppm_main',  trying to write to 'standard output'"
            "\n ** .. exiting program (from a function in 'interface').\n"
            " ** No space left on device\n");
  remove_tree(dir);
}

// A device that fills up takes what fits of a write.  Files limited to a
// size (RLIMIT_FSIZE, with SIGXFSZ ignored) behave the same: the write that
// crosses the limit is short.  The run stops with a message, and every
// appended file is cut back to the end of its last whole record.
int run_with_file_limit(const std::string& dir, rlim_t bytes, std::string* err) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    int errfd = open((dir + "/../" + "stderr-limited.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(dir.c_str()) != 0 || null < 0 || errfd < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errfd, 2);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    execl(PPMCOV_BIN, PPMCOV_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  *err = read_file(dir + "/../stderr-limited.txt");
  unlink((dir + "/../stderr-limited.txt").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(FullDevice, AShortWriteLeavesWholeRecords) {
  auto edits = kEveryIteration;
  edits["niter"] = "40";
  std::string ref_dir = example_dir("limit-ref", edits);
  ASSERT_EQ(testutil::run_ppmcov(ref_dir).status, 0);
  std::map<std::string, std::string> ref;
  for (const auto& f : appended_files()) ref[f.name] = read_file(ref_dir + "/" + f.name);
  remove_tree(ref_dir);

  int cut = 0;
  for (rlim_t limit : {1000, 3000, 9000, 20000, 45000, 70000}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    std::string dir = example_dir("limit", edits);
    std::string err;
    EXPECT_EQ(run_with_file_limit(dir, limit, &err), 1);
    EXPECT_NE(err.find("',  trying to write to '"), std::string::npos) << err;
    EXPECT_NE(err.find("\n ** File too large\n"), std::string::npos) << err;
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>());
    for (const auto& f : appended_files()) {
      if (!file_exists(dir + "/" + f.name)) continue;
      std::string got = read_file(dir + "/" + f.name);
      const std::string& full = ref.at(f.name);
      EXPECT_EQ(full.compare(0, got.size(), got), 0) << f.name;
      EXPECT_TRUE(f.records(full).count(got.size()))
          << f.name << " ends inside a record (" << got.size() << " bytes)";
      if (got.size() < full.size()) cut++;
    }
    remove_tree(dir);
  }
  EXPECT_GT(cut, 0);
}

// ------------------------------------------------------ exit paths

// Runs that stop with exit status 1 after the prediction records or a text
// buffer were made.  In the sanitized suite LeakSanitizer checks every
// ppmcov run, so these show that nothing is lost on those paths either.
TEST(ExitPaths, FailuresAfterAllocationStopWithTheirMessage) {
  const struct {
    const char* name;
    const char* file;     // written with text, or made a directory when text is null
    const char* text;
    const char* message;  // on standard error
  } cases[] = {
      {"density grid cut short", "py-init.mdp", " ny 60\n nx 3\n yi 0\n ygrid -5 6\n xgrid\n -1 0.5\n",
       "trying to read double matrix ' xgrid '"},
      {"draws grid cut short", "pyvec-init.mdp", " nx 3\n xgrid\n -1 0.5 0\n",
       "trying to read double matrix ' xgrid '"},
      {"rewritten file cannot be made", "py-p.mdp.tmp", nullptr,
       "trying to open file 'py-p.mdp.tmp'"},
      {"appended file cannot be opened", "py-pi.mdp", nullptr, "trying to open file 'py-pi.mdp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = example_dir("exit", {{"niter", "30"}, {"ndiscard", "0"}, {"npredupdate", "5"}});
    if (c.text)
      write_file(dir + "/" + c.file, c.text);
    else
      ASSERT_EQ(mkdir((dir + "/" + c.file).c_str(), 0700), 0);
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (!c.text) rmdir((dir + "/" + c.file).c_str());
    remove_tree(dir);
  }
}

// ------------------------------------------------- bounds on memory

TEST(Memory, HugePredictionGridsAreRefused) {
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"py-init.mdp", " ny 2000000000\n nx 2000000000\n yi 0\n ygrid -5 6\n xgrid\n",
       "py-init.mdp: ny=2000000000 grid points at nx=2000000000 covariate vectors need about "},
      {"pyvec-init.mdp", " nx 2000000000\n xgrid\n",
       "pyvec-init.mdp: nx=2000000000 covariate vectors need about "},
  };
  for (const Case& c : cases) {
    std::string dir = example_dir("memory", {{"niter", "3"}});
    write_file(dir + "/" + c.file, c.text);
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.out.find(std::string("\n\n *** Error in pred_init \n") + c.message), std::string::npos)
        << c.file << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(" MB of memory of this machine\n"), std::string::npos) << r.out;
    remove_tree(dir);
  }
}

// ------------------------------------- prediction from an unused slot

// True when an output file holds a number that is not finite.
bool has_non_finite(const std::string& text) {
  for (double v : testutil::numbers(text))
    if (!std::isfinite(v)) return true;
  return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

const char* const kPredictionFiles[] = {"py-y.mdp",  "py-x.mdp",    "py-p.mdp",
                                        "py-S.mdp",  "py-pi.mdp",   "py-Si.mdp",
                                        "pyvec-x.mdp", "pyvec-y.mdp"};

bool is_prediction_file(const std::string& name) {
  for (const char* f : kPredictionFiles)
    if (name == f) return true;
  return false;
}

// Every ".mdp" output of a finished run in dir, by name (inputs excepted).
std::map<std::string, std::string> outputs(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mdp") == 0 && name != "init.mdp" &&
        name != "data.mdp" && name != "py-init.mdp" && name != "pyvec-init.mdp")
      files[name] = read_file(dir + "/" + name);
  }
  closedir(d);
  return files;
}

// The new cluster's component of a prediction uses the empty slot K.  When
// K reaches a number of clusters never seen before, or K = n, that slot was
// never set up; the prediction then uses what a set-up of an empty slot
// gives, and every output stays finite.  The chain itself does not see the
// prediction: with the density grid on or off (it draws nothing) every
// other output is byte for byte the same.
TEST(UnusedSlot, PredictionStaysFiniteAndLeavesTheChainAlone) {
  struct Case {
    const char* name;
    const char* example;
    std::map<std::string, std::string> edits;
    const char* pyvec_init;  // written when not null
    int rows = 0;            // the data cut to this many observations (0: all)
  };
  const Case cases[] = {
      {"univariate, all singletons", "univariate",
       {{"k0", "300"}, {"ndiscard", "0"}, {"npredupdate", "1"}, {"niter", "40"}}, nullptr},
      {"univariate, one cluster", "univariate",
       {{"k0", "1"}, {"ndiscard", "0"}, {"npredupdate", "1"}, {"niter", "40"}}, nullptr},
      {"bivariate, all singletons", "bivariate",
       {{"k0", "240"}, {"ndiscard", "0"}, {"npredupdate", "1"}, {"niter", "20"}, {"py", "1"},
        {"pyvec", "1"}},
       " nx 2\n xgrid\n -1\n 1\n"},
      {"univariate, one observation", "univariate",
       {{"n", "1"}, {"ndiscard", "0"}, {"npredupdate", "1"}, {"niter", "20"}}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> runs[2];
    std::string console[2];
    for (int py = 0; py < 2; py++) {
      auto edits = c.edits;
      if (!py) edits["py"] = "0";
      std::string dir = testutil::copy_with_settings(kExamples + c.example, "slot", edits);
      if (!file_exists(dir + "/py-init.mdp"))
        write_file(dir + "/py-init.mdp", " ny 30\n nx 2\n yi 1\n ygrid -5 5\n xgrid\n -1\n 1\n");
      if (c.pyvec_init) write_file(dir + "/pyvec-init.mdp", c.pyvec_init);
      if (c.rows > 0) {
        // The label line " Y " and the first rows.
        std::string d = read_file(dir + "/data.mdp");
        size_t at = 0;
        for (int r = 0; r <= c.rows; r++) at = d.find('\n', at) + 1;
        write_file(dir + "/data.mdp", d.substr(0, at));
      }
      testutil::RunResult r = testutil::run_ppmcov(dir);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      runs[py] = outputs(dir);
      console[py] = r.out;
      remove_tree(dir);
    }
    EXPECT_TRUE(runs[1].count("py-p.mdp"));
    for (const auto& [name, text] : runs[1]) {
      EXPECT_FALSE(has_non_finite(text)) << name;
      if (!is_prediction_file(name)) {
        EXPECT_EQ(text, runs[0][name]) << name;
      }
    }
    EXPECT_EQ(console[0], console[1]);
  }
}

// ------------------------------------------------ extreme settings

// Legal settings so extreme that a draw leaves the range of double stop the
// run at that draw, naming the quantity and the iteration, instead of
// writing not-a-number to the outputs or failing later in another routine.
TEST(ExtremeSettings, ADrawBeyondTheRangeOfDoubleStopsTheRun) {
  const struct {
    const char* setting;
    const char* value;
    const char* message;
  } cases[] = {
      {"alpha-init", "1e300", "alpha is "},
      {"a0", "1e300", "alpha is inf at iteration 0"},
      {"S-init", "1e-320", "the mean of cluster 0 is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string dir = example_dir("extreme", {{c.setting, c.value}, {"niter", "20"}, {"ndiscard", "0"}});
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n\n *** Error in gibbs \n" + std::string(c.message)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" at iteration 0: the draws have left the range of double\n"),
              std::string::npos)
        << r.out;
    remove_tree(dir);
  }
  // A failure inside an update reported by the routine where it happens
  // gets a line that names the update and the iteration: here R-inv with a
  // huge entry makes the scale matrix of S's full conditional overflow.
  std::string dir = testutil::make_temp_dir("extreme-biv");
  testutil::copy_dir_files(kExamples + "bivariate", dir);
  testutil::Settings init = testutil::parse_settings(read_file(dir + "/init.mdp"));
  testutil::Entry* r_inv = testutil::find(init, "R-inv");
  ASSERT_NE(r_inv, nullptr);
  ASSERT_EQ(r_inv[2].value, "0 2.5");  // the second row of the matrix
  r_inv[2].value = "0 1e308";
  write_file(dir + "/init.mdp", testutil::text(init));
  testutil::RunResult r = testutil::run_ppmcov(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(from a function in 'matrix').\n ** while drawing S at iteration 0\n"),
            std::string::npos)
      << r.err;
  remove_tree(dir);
}

// ------------------------------------------------ fuzzing regressions

// Each directory holds the input files of one run and "expected": its
// first line is "exit N" with the exit status; after "exit 1" the second
// line names the stream ("stdout" or "stderr") and the rest is the text
// that the stream must contain.  Under the sanitizers the runs also show
// that the faults are gone (each one was undefined behaviour).
TEST(FuzzRegressions, EachInputEndsWithItsStatusAndMessage) {
  const std::string root = testutil::fixture("fuzz-regressions");
  DIR* d = opendir(root.c_str());
  ASSERT_NE(d, nullptr);
  int seen = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string src = root + "/" + e->d_name;
    if (!file_exists(src + "/expected")) continue;
    seen++;
    const std::string expected = read_file(src + "/expected");
    const int status = std::atoi(expected.c_str() + 5);
    std::string stream, message;
    size_t nl = expected.find('\n');
    if (status != 0) {
      size_t nl2 = expected.find('\n', nl + 1);
      stream = expected.substr(nl + 1, nl2 - nl - 1);
      message = expected.substr(nl2 + 1);
    }
    std::string dir = testutil::make_temp_dir("fuzzreg");
    testutil::copy_dir_files(src, dir);
    unlink((dir + "/expected").c_str());
    testutil::RunResult r = testutil::run_ppmcov(dir);
    EXPECT_EQ(r.status, status) << e->d_name << ":\n" << r.out << r.err;
    const std::string& got = stream == "stderr" ? r.err : r.out;
    EXPECT_NE(got.find(message), std::string::npos) << e->d_name << ":\n" << r.out << r.err;
    remove_tree(dir);
  }
  closedir(d);
  EXPECT_GT(seen, 0);
}

}  // namespace
