// Small helpers shared by the tests: temporary working directories,
// running the ppmcov executable in one, and reading and writing files.
#ifndef PPMCOV_TESTS_TESTUTIL_H
#define PPMCOV_TESTS_TESTUTIL_H

#include <functional>
#include <string>
#include <vector>

namespace testutil {

struct RunResult {
  int status;        // exit status of the process (-1 if it did not exit normally)
  std::string out;   // standard output
  std::string err;   // standard error
};

// A fresh, empty directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);

// A fresh temporary directory as the working directory for the lifetime of
// the object; afterwards the earlier working directory is restored and the
// directory is removed with every file in it.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& tag);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;
  const std::string& path() const { return dir_; }

 private:
  std::string home_, dir_;
};
// Copies every regular file of src into dst.
void copy_dir_files(const std::string& src, const std::string& dst);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The one output reader of the tests.
// Every number of a text, in order: the output files are whitespace-
// separated, continuation lines included.
std::vector<double> numbers(const std::string& text);
// Sum of every number of a text ("pj.mdp": the number of tallied iterations).
double total(const std::string& text);
// First number of every line that starts with a blank: the iteration of
// each record of "par.mdp" and "member.mdp", of each cluster group of
// "mu.mdp" and "V.mdp" and of each record header of the covariate
// statistics files (iterations below 1000, which the "%4d" fields write
// after a blank).
std::vector<int> record_iterations(const std::string& text);
// Lines of a table file, continuation lines (starting with a tab) joined
// to their row.
std::vector<std::string> rows(const std::string& text);

// Runs build/ppmcov with dir as its working directory.
RunResult run_ppmcov(const std::string& dir);

// Path of a fixture directory under tests/fixtures.
std::string fixture(const std::string& name);

// Runs fn with standard output (and standard error) captured; a fatal
// failure (of the generator too) ends fn and is recorded.
struct Captured {
  std::string out;
  std::string err;
  bool exited;  // fn ended with a fatal failure (ppm_exit)
  int status;
};
Captured capture(const std::function<void()>& fn);

}  // namespace testutil

#endif
