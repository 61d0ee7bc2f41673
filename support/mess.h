// Console messages and the fatal exits for invalid input and numerical
// failure.  A fatal failure writes its message and then throws ppm_exit;
// the program's entry point catches it once and returns its status, so
// that every failure ends the process with exit status 1 (and tests can
// observe fatal paths in-process).
#ifndef PPMCOV_SUPPORT_MESS_H
#define PPMCOV_SUPPORT_MESS_H

#include <cstdio>

struct ppm_exit {
  int status;
  FILE* stream = stdout;  // where the message went, for a line added after it
};

// Flushes both standard streams and throws ppm_exit{1, stream}.
[[noreturn]] void fatal_exit(FILE* stream = stdout);

void message(const char* txt);
void messint(const char* txt, int i);
void messinttab(const char* txt, int i);
void messdouble(const char* txt, double x);

[[noreturn]] void error(const char* module, const char* mess, int nr);
// The same texts, then detail (when not empty) on a line of its own that
// says which setting, value or file is at fault.
[[noreturn]] void error_at(const char* module, const char* mess, int nr, const char* detail);
[[noreturn]] void err_msg_at(const char* fct, const char* detail, const char* txt, int n1 = 0,
                             int n2 = 0, int n3 = 0);
// txt is a format whose integer conversions take n1, n2, n3 in that order.
[[noreturn]] void err_msg(const char* fct, const char* txt, int n1 = 0, int n2 = 0, int n3 = 0);
// Same framing as err_msg, with a printf-style message (for the setup
// checks that name settings, file names and non-integer values).
[[noreturn]] void err_msgf(const char* fct, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

#endif
