// Fuzz harness for the input files of ppmcov, run under AFL++'s fork
// server: every input gets a fresh process image, so the model state that
// lives until exit and the first-call flags of the generator and the
// prediction unit never carry over from one input to the next.
//
// One input holds the four input files one after another, separated by
// lines that hold only "@@@@":
//
//   init.mdp  @@@@  data.mdp  @@@@  py-init.mdp  @@@@  pyvec-init.mdp
//
// A file whose part is missing is not created.  The parts are written into
// a private temporary directory, the harness changes into it and runs the
// program's entry sequence with standard output and standard error sent to
// files there.  The input is accepted when the run ends with status 0 and
// every output file holds finite numbers only, or with status 1 after a
// message on one of the two streams; anything else (another status, status
// 1 without a message, not-a-number or an infinity in an output of a run
// that succeeded, a crash, a sanitizer report, a leak) aborts, which AFL++
// records as a crash.  The files that echo an input ("py-y.mdp",
// "py-x.mdp", "pyvec-x.mdp") may show a non-finite value only when the
// input held one.
//
// Bounds that exist only for fuzzing, so that each input runs in well
// under a second: inputs larger than MAX_INPUT_BYTES bytes, more than MAX_N
// observations, MAX_P columns, MAX_Q levels, or prediction grids larger
// than MAX_GRID points are skipped (exit 0) before the run, and the
// number of iterations is cut after the settings are read to MAX_WORK
// observation-iterations (at least MAX_ITER iterations), so that long
// runs of small data are reached too.  Huge sizes themselves are covered
// by the program's own allocation checks and by the tests.
//
// Usage: ppm_fuzz [FILE]   (reads standard input without FILE)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "predict/predict2.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/mess.h"

namespace {

const size_t MAX_INPUT_BYTES = 64 * 1024;
const int MAX_N = 400;
const int MAX_P = 64;
const int MAX_Q = 64;
const int MAX_GRID = 20000;
const int MAX_ITER = 12;
const long MAX_WORK = 6000;

const char* const SEPARATOR = "\n@@@@\n";
const char* const FILES[] = {"init.mdp", "data.mdp", "py-init.mdp", "pyvec-init.mdp"};

std::string read_all(FILE* f) {
  std::string s;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    s.append(buf, got);
    if (s.size() > MAX_INPUT_BYTES) break;
  }
  return s;
}

std::vector<std::string> split(const std::string& in) {
  std::vector<std::string> parts;
  const size_t sep_len = std::strlen(SEPARATOR);
  size_t start = 0;
  while (parts.size() < 3) {
    size_t at = in.find(SEPARATOR, start);
    if (at == std::string::npos) break;
    parts.push_back(in.substr(start, at - start + 1));  // keeps the line break
    start = at + sep_len;
  }
  parts.push_back(in.substr(start));
  return parts;
}

void write_file(const char* name, const std::string& text) {
  FILE* f = std::fopen(name, "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(name);
    std::abort();  // the harness itself failed: not a finding of the program
  }
}

// The first integers of a settings file, read with the program's own
// reader but without its failure exits: false when a value is missing (the
// run then reports it itself).
bool peek_ints(const char* name, const char* const* labels, int* values, int count) {
  ifile = std::fopen(name, "r");
  if (!ifile) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; i++) {
    matchLabel(labels[i]);
    ok = readIntValue(&values[i]);
  }
  std::fclose(ifile);
  ifile = nullptr;
  return ok;
}

bool within(int value, int limit) { return value <= limit; }

// The fuzzing bounds on "init.mdp": n, p, p0 and the level counts q2.
bool init_in_bounds() {
  const char* labels[] = {" n ", " p ", " p0 ", " censoring ", " p1 ", " p2 "};
  int v[6] = {0, 0, 0, 0, 0, 0};
  bool all = peek_ints("init.mdp", labels, v, 6);
  if (!within(v[0], MAX_N) || !within(v[1], MAX_P) || !within(v[2], MAX_P)) return false;
  if (!all || v[5] <= 0 || v[5] > MAX_P) return true;
  // q2 follows p2 directly; read it the same way.
  std::vector<const char*> q_labels(6 + v[5], " ");
  for (int i = 0; i < 6; i++) q_labels[i] = labels[i];
  q_labels[6] = " q2 ";
  std::vector<int> q(6 + v[5], 0);
  peek_ints("init.mdp", q_labels.data(), q.data(), 6 + v[5]);
  for (int j = 6; j < 6 + v[5]; j++)
    if (!within(q[j], MAX_Q)) return false;
  return true;
}

// The fuzzing bounds on the prediction grids.
bool pred_in_bounds() {
  const char* py_labels[] = {" ny ", " nx "};
  int py[2] = {0, 0};
  peek_ints("py-init.mdp", py_labels, py, 2);
  if (py[0] > 0 && py[1] > 0 && static_cast<long>(py[0]) * py[1] > MAX_GRID) return false;
  if (py[0] > MAX_GRID || py[1] > MAX_GRID) return false;
  const char* pyvec_labels[] = {" nx "};
  int pyvec[1] = {0};
  peek_ints("pyvec-init.mdp", pyvec_labels, pyvec, 1);
  return pyvec[0] <= MAX_GRID;
}

// The fuzzing bound on the run length: MAX_ITER iterations, or more for
// small data, up to MAX_WORK observation updates.
void bound_run_length() {
  const long most = std::max<long>(MAX_ITER, MAX_WORK / n);
  if (n_iter > most) n_iter = static_cast<int>(most);
}

// The program's entry sequence with the run length bounded.
int run() { return ppm_main(bound_run_length); }

void redirect(int fd, const char* name) {
  int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || dup2(out, fd) < 0) std::abort();
  close(out);
}

bool has_message(const std::string& out, const std::string& err) {
  return out.find("*** Error in ") != std::string::npos ||
         out.find("*** ERROR # ") != std::string::npos ||
         err.find("** Error ") != std::string::npos;
}

std::string slurp(const char* name) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return "";
  std::string s = read_all(f);
  std::fclose(f);
  return s;
}

// An output file in full (outputs are not bounded like the inputs).
std::string read_whole(const char* name) {
  std::string s;
  FILE* f = std::fopen(name, "rb");
  if (!f) return s;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, got);
  std::fclose(f);
  return s;
}

// True when the text holds not-a-number or an infinity, in any of the
// spellings that the C library writes or reads.
bool has_non_finite(const std::string& text) {
  std::string lower;
  for (char ch : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

// The output file of a successful run that holds a non-finite value, or
// an empty text.  The files that echo an input are excused when that
// input held such a value itself.
std::string non_finite_output(const std::vector<std::string>& parts) {
  std::string found;
  DIR* d = opendir(".");
  if (!d) std::abort();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mdp") != 0) continue;
    bool input = false;
    for (const char* f : FILES) input = input || name == f;
    if (input) continue;
    const bool py_echo = name == "py-y.mdp" || name == "py-x.mdp";
    if (py_echo && parts.size() > 2 && has_non_finite(parts[2])) continue;
    if (name == "pyvec-x.mdp" && parts.size() > 3 && has_non_finite(parts[3])) continue;
    if (has_non_finite(read_whole(name.c_str()))) found = name;
  }
  closedir(d);
  return found;
}

void remove_dir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  FILE* in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
  if (!in) {
    std::perror(argv[1]);
    return 2;
  }
  const std::string input = read_all(in);
  if (in != stdin) std::fclose(in);
  if (input.size() > MAX_INPUT_BYTES) return 0;

  const char* base = std::getenv("PPM_FUZZ_TMP");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/ppmfuzz.XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    std::abort();
  }
  if (chdir(dir.c_str()) != 0) std::abort();

  const std::vector<std::string> parts = split(input);
  for (size_t i = 0; i < parts.size(); i++) write_file(FILES[i], parts[i]);

  int status = 0;
  bool keep_dir = false;
  if (init_in_bounds() && pred_in_bounds()) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    redirect(1, "stdout.txt");
    redirect(2, "stderr.txt");
    status = run();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    const std::string out = slurp("stdout.txt"), err = slurp("stderr.txt");
    if (status == 1 && !has_message(out, err)) {
      std::fprintf(stderr, "ppm_fuzz: exit status 1 without a message (kept in %s)\n", dir.c_str());
      keep_dir = true;
    } else if (status != 0 && status != 1) {
      std::fprintf(stderr, "ppm_fuzz: exit status %d (kept in %s)\n", status, dir.c_str());
      keep_dir = true;
    } else if (status == 0) {
      const std::string bad = non_finite_output(parts);
      if (!bad.empty()) {
        std::fprintf(stderr, "ppm_fuzz: exit status 0 with a non-finite value in %s (kept in %s)\n",
                     bad.c_str(), dir.c_str());
        keep_dir = true;
      }
    }
    if (std::getenv("PPM_FUZZ_VERBOSE")) std::fprintf(stderr, "%s%s", out.c_str(), err.c_str());
  }
  if (chdir("/") != 0) std::abort();
  if (keep_dir) std::abort();
  remove_dir(dir);
  return status;
}
