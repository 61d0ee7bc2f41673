// Text files: the two stream slots, the labelled reader of the settings
// and data files, the numeric table writers of the trace and prediction
// files, and whole-record output of those files.
//
// The reader works like a formatted-input pattern: labels are matched
// leniently (a missing or partial label passes unnoticed), so the files are
// read by position and a label matters only when text other than a number
// stands where a number is expected.
#include "support/interface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/mess.h"
#include "support/nrutil.h"

FILE* ifile = nullptr;
FILE* ofile = nullptr;

namespace {

// The input file in ifile, for the messages of failed reads, and whether
// it is a settings file, whose values must be whole tokens.
std::string ifile_name;
bool ifile_settings = false;
// Where the value being read begins: a failed read is reported there.
long value_start = -1;

}  // namespace

void fserror_at(const char* proc, const char* act, const char* what, const char* detail) {
  std::fprintf(stderr, "\n ** Error ");
  if (*proc) std::fprintf(stderr, " in function '%s', ", proc);
  if (*act) std::fprintf(stderr, " trying to %s", act);
  if (*what) std::fprintf(stderr, " '%s'", what);
  std::fprintf(stderr, "\n ** .. exiting program");
  std::fprintf(stderr, " (from a function in 'interface').\n");
  if (detail && *detail) std::fprintf(stderr, " ** %s\n", detail);
  fatal_exit(stderr);
}

void fserror(const char* proc, const char* act, const char* what) {
  fserror_at(proc, act, what, nullptr);
}

void fserror_cause(const char* proc, const char* act, const char* what, int err) {
  fserror_at(proc, act, what, err != 0 ? std::strerror(err) : nullptr);
}

// ---------------------------------------------------------------- files

namespace {

// A directory opens for reading but cannot be read, and opening a FIFO
// waits for a writer that may never come: only regular files are input.
void require_regular(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || S_ISREG(st.st_mode)) return;
  const std::string detail = std::string("\"") + name + "\" is " +
                             (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") +
                             "; the input files must be regular files";
  fserror_at("openIn", "open file", name, detail.c_str());
}

}  // namespace

FILE* openIn(const char* name) {
  require_regular(name);
  ifile = std::fopen(name, "r");
  if (!ifile) fserror_cause("openIn", "open file", name, errno);
  ifile_name = name;
  ifile_settings = false;
  return ifile;
}

FILE* openSettings(const char* name) {
  openIn(name);
  ifile_settings = true;
  return ifile;
}

void closeIn() {
  if (ifile) std::fclose(ifile);
  ifile = nullptr;
  ifile_settings = false;
}

FILE* openOut(const char* name) {
  ofile = std::fopen(name, "w");
  if (!ofile) fserror_cause("openOut", "open file", name, errno);
  return ofile;
}

FILE* openAppend(const char* name) {
  ofile = std::fopen(name, "a");
  if (!ofile) fserror_cause("openAppend", "open file", name, errno);
  return ofile;
}

// Buffered output usually reaches the file only here, so a full disk shows
// up as a failing close.  A flush of all streams elsewhere may already have
// met the failure and dropped the buffer; the stream's error flag keeps it,
// but not its cause, which is then named only when the close fails too.
void closeOut() {
  FILE* f = ofile;
  ofile = nullptr;
  if (!f) return;
  bool failed = std::ferror(f) != 0;
  errno = 0;
  const int err = std::fclose(f) != 0 ? errno : 0;
  if (failed || err != 0) fserror_cause("closeOut", "close file", "", err);
}

// ------------------------------------------------------- labelled reader

namespace {

void skip_space(FILE* f) {
  int ch;
  while ((ch = std::getc(f)) != EOF && std::isspace(ch)) {
  }
  if (ch != EOF) std::ungetc(ch, f);
}

}  // namespace

void matchLabel(const char* txt) {
  for (const char* t = txt; *t; t++) {
    if (std::isspace(static_cast<unsigned char>(*t))) {
      skip_space(ifile);
      continue;
    }
    int ch = std::getc(ifile);
    if (ch == EOF) return;
    if (ch != static_cast<unsigned char>(*t)) {
      std::ungetc(ch, ifile);
      return;
    }
  }
}

namespace {

// Characters of the token at the read position, up to the next whitespace.
std::string next_token(FILE* f) {
  std::string t;
  int ch;
  while ((ch = std::getc(f)) != EOF && !std::isspace(ch)) t += static_cast<char>(ch);
  if (ch != EOF) std::ungetc(ch, f);
  return t;
}

// Optional sign and decimal digits, within the range of int.
bool parse_int(const char* s, size_t len, int* x, size_t* used) {
  size_t i = 0;
  bool negative = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long value = 0;
  bool digits = false, overflow = false;
  for (; i < len && std::isdigit(static_cast<unsigned char>(s[i])); i++) {
    digits = true;
    if (!overflow) {
      value = value * 10 + (s[i] - '0');
      if (value > static_cast<long long>(INT_MAX) + 1) overflow = true;
    }
  }
  *used = i;
  if (!digits) return false;
  if (negative) value = -value;
  if (overflow || value > INT_MAX || value < INT_MIN) return false;
  *x = static_cast<int>(value);
  return true;
}

// A value of a settings file is the whole token: "2.5" or "1e308" read as
// an int, "1e" or "3x" read as a double, are not taken as the number they
// begin with.
bool read_setting_int(int* x) {
  const std::string t = next_token(ifile);
  size_t used;
  if (!parse_int(t.c_str(), t.size(), x, &used) || used != t.size()) return false;
  skip_space(ifile);
  return true;
}

bool read_setting_double(double* x) {
  const std::string t = next_token(ifile);
  if (t.empty()) return false;
  char* end;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  *x = v;
  skip_space(ifile);
  return true;
}

// The place of a failed read: file, line number and the text found there.
// Found by reading the file again up to the read position, which leaves
// the file where it was.
std::string read_position(const char* wanted) {
  if (!ifile) return "";
  const long pos = value_start;
  if (pos < 0 || std::fseek(ifile, pos, SEEK_SET) != 0) return "";
  std::string token = next_token(ifile);
  if (std::fseek(ifile, 0, SEEK_SET) != 0) return "";
  long line = 1;
  for (long i = 0; i < pos; i++) {
    int ch = std::getc(ifile);
    if (ch == EOF) break;
    if (ch == '\n') line++;
  }
  if (token.size() > 40) token = token.substr(0, 40) + "...";
  char buf[160];
  if (token.empty())
    std::snprintf(buf, sizeof buf, "in \"%s\" at line %ld: the file ends there", ifile_name.c_str(),
                  line);
  else
    std::snprintf(buf, sizeof buf, "in \"%s\" at line %ld: found \"%s\" where %s belongs",
                  ifile_name.c_str(), line, token.c_str(), wanted);
  return buf;
}

// An int is read as a whole number: "8.5" or "1e3" is not one.
[[noreturn]] void read_error(const char* proc, const char* act, const char* txt, bool whole) {
  const std::string where = read_position(whole ? "a whole number" : "a number");
  fserror_at(proc, act, txt, where.c_str());
}

}  // namespace

// Optional sign and decimal digits; the first character that cannot extend
// the number stays unread.  A value outside the range of int is rejected
// rather than wrapped.
bool readIntValue(int* x) {
  skip_space(ifile);
  value_start = std::ftell(ifile);
  if (ifile_settings) return read_setting_int(x);
  int ch = std::getc(ifile);
  std::string s;
  if (ch == '+' || ch == '-') {
    s += static_cast<char>(ch);
    ch = std::getc(ifile);
  }
  while (ch != EOF && std::isdigit(ch)) {
    s += static_cast<char>(ch);
    ch = std::getc(ifile);
  }
  if (ch != EOF) std::ungetc(ch, ifile);
  size_t used;
  if (!parse_int(s.c_str(), s.size(), x, &used)) return false;
  skip_space(ifile);
  return true;
}

// Whether the text just read ends in an exponent without digits ("1e",
// "2.5e+", "0x1p"): the C library's scanf takes such a text for the number
// before the exponent, where strtod would take only what comes before it.
// Data values are never that, so the read is refused.
static bool ends_in_bare_exponent() {
  const long end = std::ftell(ifile);
  if (end < 0 || value_start < 0 || end - value_start < 2) return false;
  std::string t(static_cast<size_t>(end - value_start), '\0');
  if (std::fseek(ifile, value_start, SEEK_SET) != 0) return false;
  const bool got = std::fread(&t[0], 1, t.size(), ifile) == t.size();
  std::fseek(ifile, end, SEEK_SET);
  if (!got) return false;
  const bool hex = t.find_first_of("xX") != std::string::npos;
  const auto exponent = [hex](char c) {
    return hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
  };
  const char last = t.back(), before = t[t.size() - 2];
  return exponent(last) || ((last == '+' || last == '-') && exponent(before));
}

bool readDoubleValue(double* x) {
  skip_space(ifile);
  value_start = std::ftell(ifile);
  if (ifile_settings) return read_setting_double(x);
  if (std::fscanf(ifile, "%lf", x) != 1 || ends_in_bare_exponent()) return false;
  skip_space(ifile);
  return true;
}

bool peekToken(std::string* token) {
  skip_space(ifile);
  const long at = std::ftell(ifile);
  *token = next_token(ifile);
  if (at >= 0) std::fseek(ifile, at, SEEK_SET);
  return !token->empty();
}

void scanInt(const char* txt, int* n) {
  matchLabel(txt);
  if (!readIntValue(n)) read_error("scanInt", "read int", txt, true);
}

void scanDouble(const char* txt, double* f) {
  matchLabel(txt);
  if (!readDoubleValue(f)) read_error("scanDouble", "read double", txt, false);
}

void scanIntArray(const char* txt, int* x, int n) {
  matchLabel(txt);
  for (int i = 0; i < n; i++)
    if (!readIntValue(&x[i])) read_error("scanIntArray", "read int array", txt, true);
}

void scanDoubleArray(const char* txt, double* x, int n) {
  matchLabel(txt);
  for (int i = 0; i < n; i++)
    if (!readDoubleValue(&x[i])) read_error("scanDoubleArray", "read double array", txt, false);
}

void scanDoubleMatrix(const char* txt, double** x, int r, int c) {
  matchLabel(txt);
  for (int i = 0; i < r; i++)
    for (int j = 0; j < c; j++)
      if (!readDoubleValue(&x[i][j])) read_error("scanDoubleMatrix", "read double matrix", txt, false);
}

// --------------------------------------------------------- table writers

// std::to_chars gives exactly the digits of printf's "%.3e" (both round the
// exact binary value to nearest, ties to even) at a fraction of the cost.
// A finite value is never shorter than the field width of 5; the
// infinities and NaN are, and take printf's own text.
size_t formatValue(char* buf, double v) {
  if (!std::isfinite(v)) return static_cast<size_t>(std::snprintf(buf, VALUE_TEXT_MAX, "%5.3e ", v));
  char* end = std::to_chars(buf, buf + VALUE_TEXT_MAX - 1, v, std::chars_format::scientific, 3).ptr;
  *end++ = ' ';
  return static_cast<size_t>(end - buf);
}

size_t formatExact(char* buf, double v) {
  if (!std::isfinite(v)) return static_cast<size_t>(std::snprintf(buf, VALUE_TEXT_MAX, "%g", v));
  return static_cast<size_t>(std::to_chars(buf, buf + VALUE_TEXT_MAX, v).ptr - buf);
}

namespace {

// Every value as "%5.3e "; a failed write names the calling writer.
void put_value(FILE* f, double v, const char* proc, const char* act) {
  char buf[VALUE_TEXT_MAX];
  size_t len = formatValue(buf, v);
  errno = 0;
  if (std::fwrite(buf, 1, len, f) != len) fserror_cause(proc, act, "", errno);
}

void put_text(FILE* f, const char* s, const char* proc, const char* act) {
  errno = 0;
  if (std::fputs(s, f) == EOF) fserror_cause(proc, act, "", errno);
}

// One row with the continuation rule of the array writers: "\n\t" before
// every column j with j mod 10 = 9, so 9 values on the first line and 10
// on each continuation line.
void put_row(FILE* f, const double* row, int cols, const char* proc, const char* act) {
  for (int j = 0; j < cols; j++) {
    if (j % 10 == 9) put_text(f, "\n\t", proc, act);
    put_value(f, row[j], proc, act);
  }
  put_text(f, "\n", proc, act);
}

}  // namespace

void fwriteDoubleArray(FILE* f, const double* x, int rows, int cols) {
  for (int i = 0; i < rows; i++)
    put_row(f, x + static_cast<long>(i) * cols, cols, "fwriteDoubleArray", "write double array");
}

void writeDoubleArray(const double* x, int rows, int cols) { fwriteDoubleArray(ofile, x, rows, cols); }

void fwriteDoubleMatrix2(FILE* f, double** x, int rows, int cols) {
  for (int i = 0; i < rows; i++) put_row(f, x[i], cols, "fwriteDoubleMatrix2", "write double matrix");
}

// Its own continuation rule: the counter wraps after it exceeds 10, giving
// 10 values on the first line and 11 on each continuation line.
void writeDoubleMatrix(double** x, int rows, int cols) {
  const char* proc = "fwriteDoubleMatrix";
  const char* act = "write double matrix";
  for (int i = 0; i < rows; i++) {
    int count = 0;
    for (int j = 0; j < cols; j++) {
      if (++count > 10) {
        put_text(ofile, "\n\t", proc, act);
        count = 0;
      }
      put_value(ofile, x[i][j], proc, act);
    }
    put_text(ofile, "\n", proc, act);
  }
}

// --------------------------------------------------- whole-record output

FILE* textBegin(TEXTBUF* t) {
  t->buf = nullptr;
  t->len = 0;
  t->f = open_memstream(&t->buf, &t->len);
  if (!t->f) nrerror("textBegin", "allocate a text buffer", "");
  return t->f;
}

namespace {

// Ends the in-memory stream.  A formatted write into it that failed
// (memory exhausted) leaves the stream in its error state, which is
// reported under the target file.
void text_end(TEXTBUF* t, const char* proc, const char* name) {
  if (ofile == t->f) ofile = nullptr;
  bool failed = std::ferror(t->f) != 0;
  if (std::fclose(t->f) != 0) failed = true;
  t->f = nullptr;
  if (failed) {
    std::free(t->buf);
    t->buf = nullptr;
    fserror_at(proc, "write to", name,
               "the record could not be formatted in memory (memory exhausted); the file is "
               "left as it was");
  }
}

// Opens the file a finished text goes to.  When it cannot be opened the
// text is released before the run stops.
FILE* open_for_text(TEXTBUF* t, FILE* (*open)(const char*), const char* name) {
  try {
    return open(name);
  } catch (const ppm_exit&) {
    std::free(t->buf);
    t->buf = nullptr;
    throw;
  }
}

// Hands the finished text to f, just opened through openOut or openAppend,
// and closes it.  The stream is unbuffered so that the text goes out in one
// write(2) whatever its size (a buffered stream splits a text longer than
// its buffer); flush and close are checked here so that a full device is
// reported with the file's name and the cause of the first failure.  A
// write that fails part-way (a full device takes what fits) is cut off
// again: the file goes back to its length before the write, so that it
// ends at a whole record.  Returns 0, or the cause of the failure (-1 when
// the system gave none).
int text_put(TEXTBUF* t, FILE* f) {
  ofile = nullptr;
  struct stat st;
  const off_t before = fstat(fileno(f), &st) == 0 ? st.st_size : -1;
  errno = 0;
  const bool failed = std::setvbuf(f, nullptr, _IONBF, 0) != 0 ||
                      std::fwrite(t->buf, 1, t->len, f) != t->len || std::fflush(f) != 0;
  int err = failed ? (errno != 0 ? errno : -1) : 0;
  if (failed && before >= 0 && S_ISREG(st.st_mode)) {
    if (ftruncate(fileno(f), before) != 0) {
      // Nothing more can be done; the message names the file.
    }
  }
  errno = 0;
  if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : -1;
  std::free(t->buf);
  t->buf = nullptr;
  t->len = 0;
  return err;
}

// err as text_put returns it: a cause, or -1 for a failure without one.
[[noreturn]] void write_failed(const char* proc, const char* name, int err) {
  fserror_cause(proc, "write to", name, err > 0 ? err : 0);
}

}  // namespace

void textAppendTo(TEXTBUF* t, const char* proc, const char* name) {
  text_end(t, proc, name);
  if (int err = text_put(t, open_for_text(t, openAppend, name))) write_failed(proc, name, err);
}

void textCreate(TEXTBUF* t, const char* proc, const char* name) {
  text_end(t, proc, name);
  if (int err = text_put(t, open_for_text(t, openOut, name))) write_failed(proc, name, err);
}

// A temporary file that could not be completed or put in place is removed
// (unlinked: a symbolic link standing at its name goes, not what it points
// to), so that a failed run leaves no partial copy beside the file, which
// keeps its old content.
void textReplace(TEXTBUF* t, const char* proc, const char* name) {
  const std::string tmp = std::string(name) + ".tmp";
  text_end(t, proc, name);
  if (int err = text_put(t, open_for_text(t, openOut, tmp.c_str()))) {
    unlink(tmp.c_str());
    write_failed(proc, tmp.c_str(), err);
  }
  if (std::rename(tmp.c_str(), name) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    fserror_cause(proc, "rename a file to", name, err);
  }
}
