// Support primitives: zero-filled allocation and its failure report, the
// console messages and fatal exits, the lenient labelled reader of the
// settings files, and the wrapping and failure behaviour of the table
// writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/interface.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "tests/helpers/testutil.h"

namespace {

// The returned path is kept by tests that check a failure report, because the report quotes the
// file by its full path.
std::string temp_file(const std::string& tag, const std::string& content) {
  std::string path = testutil::make_temp_dir(tag) + "/in.mdp";
  testutil::write_file(path, content);
  return path;
}

// Concatenation of "%5.3e " for the values lo..hi-1 of x.
std::string values(const std::vector<double>& x, int lo, int hi) {
  std::string s;
  char buf[64];
  for (int j = lo; j < hi; j++) {
    // The reference text comes from snprintf and not from formatValue, so the writers are compared
    // with an independent rendering. When lo equals hi the loop does not run and the result is an
    // empty string.
    std::snprintf(buf, sizeof buf, "%5.3e ", x[j]);
    s += buf;
  }
  return s;
}

// The quarter keeps neighbouring columns distinct in the four printed digits (9.25 gives
// 9.250e+00, 10.25 gives 1.025e+01), so a dropped, repeated or shifted column changes the text.
std::vector<double> ramp(int n) {
  std::vector<double> x(n);
  for (int j = 0; j < n; j++) x[j] = j + 0.25;
  return x;
}

// The second half of a file error report, after the words built from function, action and object.
// Tests append to it the line that says what was found or which system error occurred.
const char* const kInterfaceTail = "\n ** .. exiting program (from a function in 'interface').\n";

}  // namespace

// ------------------------------------------------------------ allocation

TEST(Allocation, ZeroFilledAndEmptyRequests) {
  // Both bounds are inclusive: (0, 4) is five elements and (0, 2) is three, which is why the loops
  // stop at 5 and 3.
  double* d = dvector(0, 4);
  int* iv = ivector(0, 2);
  for (int i = 0; i < 5; i++) EXPECT_EQ(d[i], 0.0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(iv[i], 0);
  free_dvector(d, 0, 4);
  free_ivector(iv, 0, 2);

  // An upper bound one below the lower means length zero. That request still has to give a
  // non-null pointer, which is released in the usual way; one step lower, (0, -2), is the length
  // of -1 that FailureReports expects to be fatal.
  double* e = dvector(0, -1);
  int* ie = ivector(0, -1);
  EXPECT_NE(e, nullptr);
  EXPECT_NE(ie, nullptr);
  free_dvector(e, 0, -1);
  free_ivector(ie, 0, -1);

  double** m = dmatrix(0, 2, 0, 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(m[i][j], 0.0);
  m[1][3] = 5.0;  // rows are separate arrays
  EXPECT_EQ(m[2][0], 0.0);
  free_dmatrix(m, 0, 2, 0, 3);

  // Just the outermost level is allocated, four null pointers here, so there are no inner arrays
  // to release and one std::free is enough.
  double*** a = darray_3(0, 3);
  for (int k = 0; k < 4; k++) EXPECT_EQ(a[k], nullptr);
  std::free(a);
}

// Work storage is kept between calls of the same size, made anew for
// another order of the matrices, and grown (never shrunk) for longer
// vectors.  The records are static, as in the units that keep them: the
// storage is released at process exit.
TEST(Allocation, WorkStorageKeptBetweenCalls) {
  static SCRATCH w = {-1, 2, 1, {}, {}};
  scratch_dim(&w, 3);
  // The addresses are saved so that the next call of order 3 can be shown to hand back the same
  // blocks. They must not be used after the call with order 5, which makes the storage anew.
  double **m0 = w.mat[0], **m1 = w.mat[1];
  double* v0 = w.vec[0];
  ASSERT_NE(m0, m1);
  for (int i = 0; i < 3; i++) {
    v0[i] = 1.0;
    for (int j = 0; j < 3; j++) m0[i][j] = m1[i][j] = 1.0;  // every entry writable
  }
  scratch_dim(&w, 3);
  EXPECT_EQ(w.mat[0], m0);
  EXPECT_EQ(w.vec[0], v0);
  scratch_dim(&w, 5);
  EXPECT_EQ(w.p, 5);
  // Column 4 and vector entry 4 lie outside storage of order 3, so these writes need the blocks to
  // have really been replaced, not just w.p to have been updated.
  for (int i = 0; i < 5; i++) w.mat[1][i][4] = w.vec[0][i] = 2.0;

  static SCRATCH v = {-1, 0, 1, {}, {}};
  scratch_len(&v, 10);
  // The first request may reserve more than the 10 entries asked for, so the size actually held is
  // read back. Asking for 4 must then change neither pointer nor size, and had + 1 is the smallest
  // request that forces growth.
  const int had = v.p;
  double* held = v.vec[0];
  EXPECT_GE(had, 10);
  scratch_len(&v, 4);
  EXPECT_EQ(v.vec[0], held);
  EXPECT_EQ(v.p, had);
  scratch_len(&v, had + 1);
  EXPECT_EQ(v.p, had + 1);
  // Index had is the last entry of the grown vector and the first one beyond the old one.
  v.vec[0][had] = 1.0;
}

// The four allocators are driven into their failure path with a length of -1: for dvector(5, 3)
// that is 3 - 5 + 1. For dmatrix the bad bound is put in the first or the second pair to reach the
// two separate messages. The last two cases call nrerror directly to show how empty parts drop out
// of the sentence.
TEST(Allocation, FailureReports) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fn)();
    const char* err;
  };
  const Case cases[] = {
      {"ivector", [] { ivector(0, -2); },
       "\n ** Error  in function 'ivector',  trying to allocate an int vector, "
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"dvector", [] { dvector(5, 3); },
       "\n ** Error  in function 'dvector',  trying to allocate a double vector, "
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"dmatrix rows", [] { dmatrix(0, -2, 0, 1); },
       "\n ** Error  in function 'dmatrix',  trying to allocate a double matrix (1st dim), "
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"dmatrix cols", [] { dmatrix(0, 1, 0, -2); },
       "\n ** Error  in function 'dmatrix',  trying to allocate a double matrix (2nd dim), "
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"darray_3", [] { darray_3(0, -2); },
       "\n ** Error  in function 'darray_3',  trying to allocate a 3dim double array , "
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"named what", [] { nrerror("f", "do it", "thing"); },
       "\n ** Error  in function 'f',  trying to do it 'thing',"
       "\n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
      {"all empty", [] { nrerror("", "", ""); },
       "\n ** Error , \n ** .. exiting program.\n\n ** (a function in 'nrutil').\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call is expected to end the program; capture turns that into a result with the exit
    // flag, the status and the text of both output streams, so the loop can go on to the next
    // case.
    auto r = testutil::capture(c.fn);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// -------------------------------------------------------------- messages

TEST(Messages, ConsoleTexts) {
  // The four calls share one capture to show how they join up: messinttab ends with a tab instead
  // of a newline, so the text of messdouble continues on its line. 1.23456 comes out with two
  // decimals, as 1.23.
  auto r = testutil::capture([] {
    message("hello");
    messint("n_class", 3);
    messinttab("iter", 12);
    messdouble("alpha", 1.23456);
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.out, "hello\nn_class 3\niter 12\talpha   1.23\n");
  EXPECT_EQ(r.err, "");
}

// Unlike nrerror and fserror, these functions write their report to standard output, so the text
// is compared with r.out and standard error must stay empty.
TEST(Messages, FatalTexts) {
  struct Case {
    const char* name;
    void (*fn)();
    const char* out;
  };
  // err_msg passes its optional ints on to the format, and those without a conversion are ignored:
  // "n=%d" with 9, 8, 7 prints n=9. err_msgf covers the mixed case of a string and a double.
  const Case cases[] = {
      {"error", [] { error("setup", "bad value", 4); },
       "\n *** ERROR # 4 in setup***\n bad value exiting program \n"},
      {"err_msg no ints", [] { err_msg("init", "p0 must be positive"); },
       "\n\n *** Error in init \np0 must be positive\n"},
      {"err_msg three ints", [] { err_msg("take_out", "obs %d in class %d of %d", 7, 2, 5); },
       "\n\n *** Error in take_out \nobs 7 in class 2 of 5\n"},
      {"err_msg first int only", [] { err_msg("f", "n=%d", 9, 8, 7); }, "\n\n *** Error in f \nn=9\n"},
      {"err_msgf", [] { err_msgf("read", "file '%s' value %g", "data.mdp", 2.5); },
       "\n\n *** Error in read \nfile 'data.mdp' value 2.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testutil::capture(c.fn);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The sentence is assembled from the non-empty parts. Without an object the quotes go too, and
// with three empty strings just the opening words remain before the common tail.
TEST(Messages, FileErrorTexts) {
  struct Case {
    const char *proc, *act, *what, *err;
  };
  const Case cases[] = {
      {"scanInt", "read int", " niter ", "\n ** Error  in function 'scanInt',  trying to read int ' niter '"},
      {"fwriteDoubleArray", "write double array", "",
       "\n ** Error  in function 'fwriteDoubleArray',  trying to write double array"},
      {"", "", "", "\n ** Error "},
  };
  for (const Case& c : cases) {
    auto r = testutil::capture([&] { fserror(c.proc, c.act, c.what); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.err) + kInterfaceTail);
  }
}

// --------------------------------------------------------------- reading

TEST(Reader, IntegerLabelCases) {
  struct Case {
    const char* input;
    int value;
  };
  // A blank in the label matches whitespace of whatever length, none included, and matching may
  // break off early, so "nit 5" and a bare "5" both reach the number. With openIn the number ends
  // where the digits end, so "42abc" gives 42. The smallest int is written as a difference because
  // 2147483648 itself does not fit an int.
  const Case cases[] = {
      {"niter 5", 5},
      {"niter5", 5},                  // a blank in the label consumes no whitespace too
      {" \t\n niter\n\n\t 5 ", 5},     // any whitespace around the label
      {"nit 5", 5},                   // a leading part of the label
      {"5", 5},                       // the label left out
      {"niter -12", -12},
      {"niter +7", 7},
      {"niter 2147483647", 2147483647},
      {"niter -2147483648", -2147483647 - 1},
      {"niter 42abc", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    openIn(temp_file("rd", c.input).c_str());
    // No case expects -1, so a read that stores nothing is noticed.
    int n = -1;
    // The exit is caught around the read alone, so closeIn runs whether or not the read succeeded
    // and the next case starts with no open input.
    auto r = testutil::capture([&] { scanInt(" niter ", &n); });
    closeIn();
    EXPECT_FALSE(r.exited) << r.err;
    EXPECT_EQ(n, c.value);
  }
}

// The line after the message: file, line number and the text found there;
// an int is read as a whole number.
std::string found_line(const std::string& path, int line, const std::string& found, bool whole) {
  const std::string wanted = whole ? "a whole number" : "a number";
  return " ** in \"" + path + "\" at line " + std::to_string(line) + ": " +
         (found.empty() ? "the file ends there" : "found \"" + found + "\" where " + wanted + " belongs") +
         "\n";
}

TEST(Reader, IntegerFailuresNameTheLabel) {
  // "n_iter": the mismatching '_' stays unread and is no number.
  const struct {
    const char* input;
    int line;
    // The unread text up to the next whitespace. A number too large for an int is quoted whole, as
    // 2147483648 is, and not wrapped or cut.
    const char* found;
  } cases[] = {{"niterx 5", 1, "x"},
               {"n_iter 5", 1, "_iter"},
               {"", 1, ""},
               {"niter \n\n", 3, ""},
               {"niter\n -", 2, "-"},
               {"niter 2147483648", 1, "2147483648"},
               {"niter .5", 1, ".5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string path = temp_file("rf", c.input);
    openIn(path.c_str());
    int n = -1;
    auto r = testutil::capture([&] { scanInt(" niter ", &n); });
    closeIn();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("\n ** Error  in function 'scanInt',  trying to read int ' niter '") +
                         kInterfaceTail + found_line(path, c.line, c.found, true));
  }
}

// In a settings file a value is the whole token: a number followed
// directly by more characters is not read as the number it begins with.
TEST(Reader, SettingsValuesAreWholeTokens) {
  // The cases mark the difference from openIn: there an int read of "2.5" takes the 2, here it
  // fails and quotes 2.5. "1e" has an exponent sign without digits and is refused, while the
  // hexadecimal form 0x1p3 is a complete double. What is checked is acceptance or refusal, not the
  // value stored.
  const struct {
    const char* input;
    bool as_int;
    const char* found;  // nullptr: read successfully
  } cases[] = {{"k 2.5", true, "2.5"},  {"k 1e308", true, "1e308"}, {"k 7x", true, "7x"},
               {"k 12\n", true, nullptr}, {"k 1e", false, "1e"},    {"k 3x", false, "3x"},
               {"k 0x1p3", false, nullptr}, {"k -2.5e1", false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string path = temp_file("wt", c.input);
    // The strict rule comes with this way of opening; the scan functions called below are the same
    // ones the lenient tests use.
    openSettings(path.c_str());
    int n = 0;
    double f = 0;
    auto r = testutil::capture([&] {
      if (c.as_int)
        scanInt(" k ", &n);
      else
        scanDouble(" k ", &f);
    });
    closeIn();
    EXPECT_EQ(r.exited, c.found != nullptr) << r.err;
    if (c.found) {
      // A search is used instead of a full comparison because the words before this part differ
      // between scanInt and scanDouble.
      EXPECT_NE(r.err.find(found_line(path, 1, c.found, c.as_int)), std::string::npos) << r.err;
    }
  }
}

TEST(Reader, DoubleForms) {
  struct Case {
    const char* input;
    double value;
  };
  const Case cases[] = {
      {"alpha 1.5", 1.5}, {"3", 3.0},          {"alpha -2.5E+2", -250.0},
      {"alp 1e-3", 1e-3}, {"alpha .25", 0.25}, {"alpha inf", HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    openIn(temp_file("rd", c.input).c_str());
    double f = 0;
    scanDouble(" alpha ", &f);
    closeIn();
    EXPECT_EQ(f, c.value);
  }
  // NaN compares unequal to itself, so it cannot sit in the table above and is checked with isnan.
  openIn(temp_file("rn", "alpha nan").c_str());
  double f = 0;
  scanDouble(" alpha ", &f);
  closeIn();
  EXPECT_TRUE(std::isnan(f));

  const std::string bad = temp_file("rx", "alpha x1");
  openIn(bad.c_str());
  auto r = testutil::capture([&] { scanDouble(" alpha ", &f); });
  closeIn();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, std::string("\n ** Error  in function 'scanDouble',  trying to read double ' alpha '") +
                       kInterfaceTail + found_line(bad, 1, "x1", false));
}

TEST(Reader, IntegerStopsAtDecimalPoint) {
  // The int read takes the 2 and leaves ".5" in the stream, where the double read picks it up as
  // 0.5. Two reads can thus share one token when the file was opened with openIn.
  std::string path = temp_file("dp", "2.5");
  openIn(path.c_str());
  int n = 0;
  double f = 0;
  scanInt("", &n);
  scanDouble("", &f);
  closeIn();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(f, 0.5);

  // Opening again starts from the beginning of the file. The second int read now meets ".5", which
  // cannot begin an int, and the report names the label asked for although the file does not
  // contain it.
  openIn(path.c_str());
  scanInt("", &n);
  auto r = testutil::capture([&] { scanInt(" k ", &n); });
  closeIn();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, std::string("\n ** Error  in function 'scanInt',  trying to read int ' k '") +
                       kInterfaceTail + found_line(path, 1, ".5", true));
}

TEST(Reader, SettingsWithAndWithoutLabels) {
  // Three spellings of the same settings: labelled and spread over lines, numbers alone, and a
  // single line with the label alpha cut short and B left out. All must give the same values,
  // since line breaks count as ordinary whitespace.
  const char* const files[] = {
      " n 3\n p 2\n alpha 0.5\n q 1 2\n3\n m 1.5 2.5\n B\n 1 0\n 0 1 \n",
      "3 2 0.5 1 2 3\n1.5\n2.5 1 0 0\n1\n",
      "n 3 p 2 alph 0.5 q 1 2 3 m 1.5 2.5 1 0 0 1",
  };
  for (const char* content : files) {
    SCOPED_TRACE(content);
    openIn(temp_file("st", content).c_str());
    int n = 0, p = 0, q[3] = {0, 0, 0};
    // The matrix rows start at 9 because the expected values include zeros; with a zero start an
    // entry that was not read would go unnoticed.
    double alpha = 0, m[2] = {0, 0}, b0[2] = {9, 9}, b1[2] = {9, 9};
    double* B[2] = {b0, b1};
    // The calls must follow the order of the values in the file. A label does not search for its
    // value, it is just skipped if it comes next, so two swapped calls would take each other's
    // numbers.
    scanInt(" n ", &n);
    scanInt(" p ", &p);
    scanDouble(" alpha ", &alpha);
    scanIntArray(" q ", q, 3);
    scanDoubleArray(" m ", m, 2);
    scanDoubleMatrix(" B ", B, 2, 2);
    closeIn();
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(alpha, 0.5);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[2], 3);
    EXPECT_EQ(m[1], 2.5);
    EXPECT_EQ(b0[0], 1.0);
    EXPECT_EQ(b0[1], 0.0);
    EXPECT_EQ(b1[0], 0.0);
    EXPECT_EQ(b1[1], 1.0);
  }
}

TEST(Reader, EmptyArraysReadOnlyTheirLabel) {
  // With a count of 0 the labels q and m are consumed and no number is, so the 7 is still there
  // for k, whose own label is missing. The -1 entries show that the arrays were not touched.
  openIn(temp_file("ea", " q  m  7").c_str());
  int q[1] = {-1};
  double m[1] = {-1};
  int k = 0;
  scanIntArray(" q ", q, 0);
  scanDoubleArray(" m ", m, 0);
  scanInt(" k ", &k);
  closeIn();
  EXPECT_EQ(q[0], -1);
  EXPECT_EQ(m[0], -1.0);
  EXPECT_EQ(k, 7);
}

// Reading goes on through the good values and the report quotes the first thing that is no number:
// z as the third int, the end of the file after two doubles, and the semicolon where the second
// entry of the second matrix row belongs.
TEST(Reader, ArrayFailuresStopAtTheFirstBadValue) {
  struct Case {
    const char* input;
    void (*fn)();
    const char* head;
    const char* found;
  };
  const Case cases[] = {
      {"q 1 2 z", [] { int x[3]; scanIntArray(" q ", x, 3); },
       "\n ** Error  in function 'scanIntArray',  trying to read int array ' q '", "z"},
      {"m 1 2", [] { double x[3]; scanDoubleArray(" m ", x, 3); },
       "\n ** Error  in function 'scanDoubleArray',  trying to read double array ' m '", ""},
      {"Y 1 2 3 ; 4", [] {
         double r0[2], r1[2];
         double* x[2] = {r0, r1};
         scanDoubleMatrix(" Y ", x, 2, 2);
       },
       "\n ** Error  in function 'scanDoubleMatrix',  trying to read double matrix ' Y '", ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string path = temp_file("af", c.input);
    openIn(path.c_str());
    auto r = testutil::capture(c.fn);
    closeIn();
    EXPECT_TRUE(r.exited);
    // The expected wording follows from the head: " int" occurs in "read int array" alone, so that
    // case asks for a whole number and the two double readers for a number.
    EXPECT_EQ(r.err, std::string(c.head) + kInterfaceTail +
                         found_line(path, 1, c.found, std::string(c.head).find(" int") != std::string::npos));
  }
}

// ----------------------------------------------------------------- files

TEST(Files, OpenFailuresNameTheFile) {
  // The directory "none" does not exist. A missing file alone would not do, because openOut and
  // openAppend would simply create it.
  std::string missing = testutil::make_temp_dir("of") + "/none/x.mdp";
  struct Case {
    const char* proc;
    FILE* (*fn)(const char*);
  };
  const Case cases[] = {{"openIn", openIn}, {"openOut", openOut}, {"openAppend", openAppend}};
  for (const Case& c : cases) {
    auto r = testutil::capture([&] { c.fn(missing.c_str()); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.err, "\n ** Error  in function '" + std::string(c.proc) + "',  trying to open file '" + missing +
                         "'" + kInterfaceTail + " ** No such file or directory\n");
  }
}

// A directory opens for reading on some systems and a FIFO waits for a
// writer: neither is read, and the line after the message says why.
TEST(Files, OnlyRegularFilesAreInput) {
  const std::string dir = testutil::make_temp_dir("nr");
  const std::string fifo = dir + "/fifo.mdp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    const char* kind;
  } cases[] = {{dir, "a directory"}, {fifo, "not a regular file"}};
  // If openIn simply opened the FIFO for reading, this loop would hang, as no process here opens
  // the other end for writing.
  for (const auto& c : cases) {
    auto r = testutil::capture([&] { openIn(c.name.c_str()); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.err, "\n ** Error  in function 'openIn',  trying to open file '" + c.name + "'" +
                         kInterfaceTail + " ** \"" + c.name + "\" is " + c.kind +
                         "; the input files must be regular files\n");
  }
  // The FIFO goes first, because a directory can be removed only when it is empty.
  std::remove(fifo.c_str());
  std::remove(dir.c_str());
}

TEST(Files, OutTruncatesAppendExtends) {
  std::string path = testutil::make_temp_dir("oa") + "/t.mdp";
  double one = 1.0, two = 2.0;
  // The returned stream is also the global ofile, which is where writeDoubleArray writes, as it
  // takes no stream itself. Closing before the next open or read brings the buffered text into the
  // file.
  EXPECT_EQ(openOut(path.c_str()), ofile);
  writeDoubleArray(&one, 1, 1);
  closeOut();
  EXPECT_EQ(openAppend(path.c_str()), ofile);
  writeDoubleArray(&two, 1, 1);
  closeOut();
  EXPECT_EQ(testutil::read_file(path), "1.000e+00 \n2.000e+00 \n");
  openOut(path.c_str());
  closeOut();
  EXPECT_EQ(testutil::read_file(path), "");
}

// --------------------------------------------------------------- writing

TEST(Writers, FormatAndRowBreaks) {
  std::string path = testutil::make_temp_dir("wf") + "/w.mdp";
  double x[] = {1.0, -0.5, 1234.5678, 1e-10};
  // The row pointers lie over the same four numbers that the flat array holds row by row, so both
  // writers must produce the same block. The blank after the last value of a row is part of the
  // format.
  double* rows[] = {x, x + 2};
  FILE* f = std::fopen(path.c_str(), "w");
  fwriteDoubleArray(f, x, 2, 2);
  fwriteDoubleMatrix2(f, rows, 2, 2);
  fwriteDoubleArray(f, x, 2, 0);  // rows without columns are empty lines
  std::fclose(f);
  const std::string block = "1.000e+00 -5.000e-01 \n1.235e+03 1.000e-10 \n";
  EXPECT_EQ(testutil::read_file(path), block + block + "\n\n");
}

// The fast value text is the text of printf's "%5.3e " for every kind of
// double: random bit patterns (every exponent, subnormals included),
// decimal ties and carries into the next power of ten, the extremes, the
// signed zeros, the infinities and NaN.
TEST(Writers, ValueTextIsPrintfsForEveryKindOfDouble) {
  // 1.0625 is exact in binary and lies halfway between 1.062 and 1.063, while 9.9995 and 9.9994999
  // lie close to the point where rounding carries over to 1.000e+01.
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 9.9995, 9.9994999, 0.00099995, 1.0625, 1.0635,
                           2.5e-5, 1e300, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN,
                           DBL_MIN / 3, HUGE_VAL, -HUGE_VAL, NAN, -NAN};
  // A shift-and-xor generator with a fixed start, so a failing value turns up again in the next
  // run. The start must not be zero, since zero would stay zero.
  unsigned long long s = 88172645463325252ULL;
  for (int i = 0; i < 200000; i++) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    double x;
    // Copying the bytes reads the 64 random bits as a double without breaking the aliasing rules.
    std::memcpy(&x, &s, sizeof x);
    v.push_back(x);
    // Multiples of 1/8 from -12500 to 12500, all exact in binary. A remainder of 100081 gives
    // 12510.125 - 12500 = 10.125, which is halfway between 1.012e+01 and 1.013e+01.
    v.push_back(static_cast<double>(s % 200001) / 8 - 12500);  // exact decimal ties
  }
  int bad = 0;
  for (double x : v) {
    char want[64], got[VALUE_TEXT_MAX];
    std::snprintf(want, sizeof want, "%5.3e ", x);
    // formatValue returns the length of the text, and the string is built from that length without
    // relying on a terminating zero.
    std::string text(got, formatValue(got, x));
    // The comparison comes first, so bad counts just the mismatches. Five of them are shown in
    // full and the rest only add to the total tested below.
    if (text != want && bad++ < 5) ADD_FAILURE() << want << " written as " << text;
  }
  EXPECT_EQ(bad, 0);
}

TEST(Writers, LineWrapping) {
  // cols, then the column indices before which "\n\t" goes, per writer.
  struct Case {
    int cols;
    std::vector<int> wrap9;   // fwriteDoubleArray, fwriteDoubleMatrix2, writeDoubleArray
    std::vector<int> wrap10;  // writeDoubleMatrix
  };
  // The two kinds of writer count differently. For 25 columns the first breaks before 9 and 19,
  // giving lines of 9, 10 and 6 values; the second breaks before 10 and 21, giving 10, 11 and 4.
  // Exactly 9 columns, or 10 for the second kind, leave no break after the last value, and no
  // columns give a lone newline.
  const Case cases[] = {
      {9, {}, {}}, {10, {9}, {}}, {11, {9}, {10}}, {25, {9, 19}, {10, 21}}, {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cols);
    std::vector<double> x = ramp(c.cols);
    // Builds the expected row piece by piece: the values up to a break, then a newline and a tab,
    // and after the last break the remaining values and the closing newline.
    auto expected = [&](const std::vector<int>& breaks) {
      std::string s;
      int lo = 0;
      for (int b : breaks) {
        s += values(x, lo, b) + "\n\t";
        lo = b;
      }
      return s + values(x, lo, c.cols) + "\n";
    };
    std::string dir = testutil::make_temp_dir("ww");
    double* row[] = {x.data()};

    FILE* f = std::fopen((dir + "/a").c_str(), "w");
    fwriteDoubleArray(f, x.data(), 1, c.cols);
    std::fclose(f);
    f = std::fopen((dir + "/b").c_str(), "w");
    fwriteDoubleMatrix2(f, row, 1, c.cols);
    std::fclose(f);
    // The two writers without a stream argument need ofile to be set, so their calls stand between
    // openOut and closeOut.
    openOut((dir + "/c").c_str());
    writeDoubleArray(x.data(), 1, c.cols);
    closeOut();
    openOut((dir + "/d").c_str());
    writeDoubleMatrix(row, 1, c.cols);
    writeDoubleMatrix(row, 1, c.cols);  // the counter restarts with each row
    closeOut();

    EXPECT_EQ(testutil::read_file(dir + "/a"), expected(c.wrap9));
    EXPECT_EQ(testutil::read_file(dir + "/b"), expected(c.wrap9));
    EXPECT_EQ(testutil::read_file(dir + "/c"), expected(c.wrap9));
    EXPECT_EQ(testutil::read_file(dir + "/d"), expected(c.wrap10) + expected(c.wrap10));
  }
}

TEST(Writers, WriteFailuresOnAFullDevice) {
  double x[] = {1.0, 2.0};
  double* rows[] = {x};
  struct Case {
    const char* name;
    void (*fn)(FILE*, double*, double**);
    const char* head;
  };
  // The two wrappers hand over to the fwrite functions, so the report names fwriteDoubleArray and
  // fwriteDoubleMatrix and not the function the case calls.
  const Case cases[] = {
      {"fwriteDoubleArray", [](FILE* f, double* v, double**) { fwriteDoubleArray(f, v, 1, 2); },
       "\n ** Error  in function 'fwriteDoubleArray',  trying to write double array"},
      {"writeDoubleArray", [](FILE*, double* v, double**) { writeDoubleArray(v, 1, 2); },
       "\n ** Error  in function 'fwriteDoubleArray',  trying to write double array"},
      {"fwriteDoubleMatrix2", [](FILE* f, double*, double** m) { fwriteDoubleMatrix2(f, m, 1, 2); },
       "\n ** Error  in function 'fwriteDoubleMatrix2',  trying to write double matrix"},
      {"writeDoubleMatrix", [](FILE*, double*, double** m) { writeDoubleMatrix(m, 1, 2); },
       "\n ** Error  in function 'fwriteDoubleMatrix',  trying to write double matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unbuffered, so the first value already reaches the device and fails.
    FILE* f = std::fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    // ofile is set by hand so that the wrappers use this unbuffered stream; a stream from openOut
    // would hold the values back until it is closed. It is reset after fclose so that it does not
    // point to a closed stream.
    ofile = f;
    auto r = testutil::capture([&] { c.fn(f, x, rows); });
    std::fclose(f);
    ofile = nullptr;
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.head) + kInterfaceTail + " ** No space left on device\n");
  }
}

TEST(Writers, BufferedFailureShowsAtClose) {
  double x[] = {1.0};
  openOut("/dev/full");
  // One value fits in the stream's buffer, so this call returns normally and the device refuses
  // the data when closeOut flushes. Even then closeOut must leave ofile null.
  writeDoubleArray(x, 1, 1);
  auto r = testutil::capture([] { closeOut(); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, std::string("\n ** Error  in function 'closeOut',  trying to close file") + kInterfaceTail);
  EXPECT_EQ(ofile, nullptr);
}

// --------------------------------------------------- whole-record output

namespace {

// Runs fn in a child process whose files are limited to bytes: the write
// that crosses the limit is short and the next one fails, as on a disk
// that fills up.  Returns the child's exit status, its standard error in
// *err.
int with_file_limit(const std::function<void()>& fn, rlim_t bytes, std::string* err) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // Pending output is flushed before the fork, otherwise the child would hold a second copy of it
  // and might write it too.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    // By default this signal kills a process that exceeds its file size limit. Ignored, it lets
    // the write fail with "File too large", which the code under test can report. The limit is set
    // after the fork, so the test process itself stays unlimited.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    int status = 0;
    try {
      fn();
    } catch (const ppm_exit& e) {
      status = e.status;
    }
    // _exit ends the child without running the exit handlers it inherited from the test program.
    _exit(status);
  }
  // The parent must give up its own copy of the write end, or read would not see the end of the
  // data once the child is gone. The pipe is emptied before waitpid, as a child blocked on a full
  // pipe could not finish.
  close(fds[1]);
  err->clear();
  char buf[512];
  for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) err->append(buf, static_cast<size_t>(k));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal has no exit status and is reported as -1, like a pipe that could not
  // be made.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool link_exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link counts as present whatever it points to.
  // The first part below depends on this, as its temporary file is a link to a device.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A replacement that cannot be completed stops the run naming the file and
// the cause; the file keeps its old content and no temporary file is left
// beside it.  The temporary file on the full device, a real temporary file
// that reaches the size limit of the process, and a rename over a
// directory.
TEST(WholeRecords, AFailedReplacementLeavesTheFileAndNoTemporaryFile) {
  const std::string dir = testutil::make_temp_dir("rp");
  const std::string name = dir + "/r.mdp", tmp = name + ".tmp";
  // The text is collected through the stream from textBegin, and textReplace then brings it into
  // the file. It has 100 lines of 11 bytes, 1100 in all, well above the limit of 64 used below.
  auto replace = [&] {
    TEXTBUF t;
    FILE* f = textBegin(&t);
    for (int i = 0; i < 100; i++) std::fputs("0.000e+00 \n", f);
    textReplace(&t, "test", name.c_str());
  };
  auto report = [](const char* act, const std::string& what, const char* cause) {
    return "\n ** Error  in function 'test',  trying to " + std::string(act) + " '" + what + "'" +
           kInterfaceTail + " ** " + cause + "\n";
  };
  testutil::write_file(name, "old\n");

  // The link occupies the name of the temporary file, so what is written there goes to the full
  // device. Afterwards the link itself must be gone.
  ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0);
  auto r = testutil::capture(replace);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, report("write to", tmp, "No space left on device"));
  EXPECT_EQ(testutil::read_file(name), "old\n");
  EXPECT_FALSE(link_exists(tmp));

  std::string err;
  // The replacement runs in the child, but the directory is shared, so the old content and the
  // missing temporary file can be checked from here.
  EXPECT_EQ(with_file_limit(replace, 64, &err), 1);
  EXPECT_EQ(err, report("write to", tmp, "File too large"));
  EXPECT_EQ(testutil::read_file(name), "old\n");
  EXPECT_FALSE(link_exists(tmp));

  // With a directory in place of the file the temporary file can be written completely, and the
  // failure moves to the last step, the rename. The report then names the target and not the
  // temporary file.
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  r = testutil::capture(replace);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, report("rename a file to", name, "Is a directory"));
  EXPECT_FALSE(link_exists(tmp));
  rmdir(name.c_str());
  rmdir(dir.c_str());
}
