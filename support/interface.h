// Text files: opening and closing, the labelled reader of the settings and
// data files, the numeric table writers of the trace and prediction files,
// and whole-record output of those files.
#ifndef PPMCOV_SUPPORT_INTERFACE_H
#define PPMCOV_SUPPORT_INTERFACE_H

#include <cstdio>
#include <string>

extern FILE* ifile;  // current input file
extern FILE* ofile;  // current output file

[[noreturn]] void fserror(const char* proc, const char* act, const char* what);
// The fserror text, then detail (when not empty) on a line of its own that
// says which file, line or value is at fault.
[[noreturn]] void fserror_at(const char* proc, const char* act, const char* what,
                             const char* detail);
// The fserror text for a failed system call on a file, then its cause as
// the system states it (strerror of err, the errno saved right after the
// call, as "No space left on device") on a line of its own; no such line
// when err is 0 (no cause known).
[[noreturn]] void fserror_cause(const char* proc, const char* act, const char* what, int err);

// Only a regular file is opened; a failed read of it names the file, the
// line and the text found there on a line after the fserror text.
FILE* openIn(const char* name);
// openIn for a settings file: each value must be a whole token, so that
// "2.5" read as an int or "1e" read as a double is a read failure rather
// than the number it begins with.  closeIn ends this.
FILE* openSettings(const char* name);
void closeIn();
FILE* openOut(const char* name);
FILE* openAppend(const char* name);
void closeOut();

// Label matching on ifile: a blank in the label consumes any whitespace
// (including none), any other character must match the next input
// character; the first mismatch ends the match silently.
void matchLabel(const char* txt);
// One value on ifile: skip whitespace, convert one number, skip the
// whitespace after it.  Return false when no number can be converted.
bool readIntValue(int* x);
bool readDoubleValue(double* x);
// The next token on ifile (characters up to whitespace), which stays
// unread; false when only whitespace is left.
bool peekToken(std::string* token);

void scanInt(const char* txt, int* n);
void scanDouble(const char* txt, double* f);
void scanIntArray(const char* txt, int* x, int n);
void scanDoubleArray(const char* txt, double* x, int n);
void scanDoubleMatrix(const char* txt, double** x, int r, int c);

// One value of the table writers, "%5.3e " as printf writes it, into buf
// (at least VALUE_TEXT_MAX chars, not terminated); returns its length.
constexpr int VALUE_TEXT_MAX = 40;
size_t formatValue(char* buf, double v);
// v in the fewest digits that read back as exactly v ("-1.25", "3e-07"),
// into buf (at least VALUE_TEXT_MAX chars, not terminated); returns its
// length.  The same text on every machine: the shortest such text is
// unique.
size_t formatExact(char* buf, double v);

// Table writers: every value as "%5.3e "; "\n" ends each row.
void fwriteDoubleArray(FILE* f, const double* x, int rows, int cols);
void writeDoubleArray(const double* x, int rows, int cols);
void fwriteDoubleMatrix2(FILE* f, double** x, int rows, int cols);
void writeDoubleMatrix(double** x, int rows, int cols);

// Whole-record output: text is assembled in memory and handed to its file
// as a whole, so that a run stopped at any moment leaves every output file
// ending at a complete record.  A record is either appended in a single
// write(2), or replaces the file's content by going to "<name>.tmp" in the
// same directory, which is then renamed over the file.  Every write, flush,
// close and rename is checked; a failure stops the run naming the file and
// the cause, as fserror_cause(proc, "write to", file, errno) or
// fserror_cause(proc, "rename a file to", name, errno).
struct TEXTBUF {
  FILE* f;     // in-memory stream the text is written to
  char* buf;   // its buffer, complete once the stream is closed
  size_t len;  // bytes in buf
};

// Opens the in-memory stream.  The table writers take it as their FILE*;
// those that write to ofile are pointed at it by ofile = textBegin(&t).
FILE* textBegin(TEXTBUF* t);
// Each of the following ends the text (clearing ofile if it points at the
// in-memory stream), writes it out, closes the file and frees the buffer.
// textAppendTo adds it at the end of the file name.
void textAppendTo(TEXTBUF* t, const char* proc, const char* name);
// textCreate makes it the whole content of name, which is created or
// emptied first: the first block of a file that later blocks extend.
void textCreate(TEXTBUF* t, const char* proc, const char* name);
// textReplace makes it the whole content of name through "<name>.tmp",
// so that name always holds either the old or the new text; the
// temporary file is removed when the write or the rename fails.
void textReplace(TEXTBUF* t, const char* proc, const char* name);

#endif
