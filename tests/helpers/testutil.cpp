/*
 * Gives tests scratch directories, text readers and two ways to run code and see its output.
 * run_ppmcov starts the executable as a child process and collects its streams through files,
 * while capture runs a function in-process and turns a thrown ppm_exit into a recorded status.
 * File contents travel as whole strings, which the parsers take apart.
 */
#include "tests/helpers/testutil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <gtest/gtest.h>

#include "random/uniform.h"
#include "support/mess.h"

// The test executables build and rebuild the model state in-process, and
// a state made by one test is dropped by the next one by design: leak
// checking is off for them (LeakSanitizer asks this hook at exit).  The
// ppmcov processes that the tests start check their leaks, on every exit
// path, whatever the sanitizer options say.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace testutil {

std::string make_temp_dir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/ppmcov-" + tag + "-XXXXXX";
  std::string buf = templ;
  // mkdtemp overwrites the X's in place, so it works on buf and templ stays intact for the
  // message.
  if (!mkdtemp(&buf[0])) throw std::runtime_error("mkdtemp failed for " + templ);
  return buf;
}

// The working directory belongs to the whole process, so the lifetimes of these objects must nest:
// each destructor returns to the directory that was current at construction.
WorkingDir::WorkingDir(const std::string& tag) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
  home_ = buf;
  dir_ = make_temp_dir(tag);
  if (chdir(dir_.c_str()) != 0) throw std::runtime_error("cannot enter " + dir_);
}

WorkingDir::~WorkingDir() {
  // A destructor must not throw, so a failure is reported to gtest instead.
  if (chdir(home_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << home_;
  // Names are gathered first so that no entry is removed while readdir still walks the directory.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string& f : names) std::remove((dir_ + "/" + f).c_str());
  rmdir(dir_.c_str());
}

void copy_dir_files(const std::string& src, const std::string& dst) {
  DIR* d = opendir(src.c_str());
  if (!d) throw std::runtime_error("cannot open directory " + src);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string from = src + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is copied as its contents;
    // subdirectories, with . and .., are skipped.
    if (stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) write_file(dst + "/" + name, read_file(from));
  }
  closedir(d);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Extraction ends at the first token that is not a number: "1 2 x 3" gives 1, 2.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

double total(const std::string& text) {
  double s = 0;
  for (double x : numbers(text)) s += x;
  return s;
}

std::vector<int> record_iterations(const std::string& text) {
  std::vector<int> its;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int t;
    if (!line.empty() && line[0] == ' ' && words >> t) its.push_back(t);
  }
  return its;
}

std::vector<std::string> rows(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A tab line with no row before it starts a row itself, since r.back() needs a non-empty r.
    if (!line.empty() && line[0] == '\t' && !r.empty())
      r.back() += line;
    else
      r.push_back(line);
  }
  return r;
}

RunResult run_ppmcov(const std::string& dir) {
  // dir stands in single quotes and so must contain none. Input from /dev/null keeps the program
  // from waiting on a terminal.
  std::string cmd = "cd '" + dir + "' && '" PPMCOV_BIN "' > stdout.txt 2> stderr.txt < /dev/null";
  int rc = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(dir + "/stdout.txt");
  r.err = read_file(dir + "/stderr.txt");
  std::remove((dir + "/stdout.txt").c_str());
  std::remove((dir + "/stderr.txt").c_str());
  return r;
}

std::string fixture(const std::string& name) { return std::string(PPMCOV_SOURCE_DIR) + "/tests/fixtures/" + name; }

// status stays 0 unless fn throws ppm_exit. gtest allows one capture per stream at a time, so fn
// must not start its own.
Captured capture(const std::function<void()>& fn) {
  Captured c{"", "", false, 0};
  // The generator's fatal failures, too, end fn through ppm_exit.
  set_random_fatal([] { fatal_exit(stdout); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    fn();
  } catch (const ppm_exit& e) {
    c.exited = true;
    c.status = e.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

}  // namespace testutil
