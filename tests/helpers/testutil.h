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
// Copies every regular file of src into dst.
void copy_dir_files(const std::string& src, const std::string& dst);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Every number of a text, in order: the output files are whitespace-
// separated, continuation lines included.
std::vector<double> numbers(const std::string& text);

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
