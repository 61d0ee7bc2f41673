// Console messages and the fatal exits.  Every fatal path writes its text
// to standard output and then leaves through fatal_exit(), so the message
// is on the console before the process ends with status 1.
#include "support/mess.h"

#include <cstdarg>
#include <cstdio>

void fatal_exit(FILE* stream) {
  std::fflush(stdout);
  std::fflush(stderr);
  throw ppm_exit{1, stream};
}

void message(const char* txt) { std::printf("%s\n", txt); }

void messint(const char* txt, int i) { std::printf("%s %d\n", txt, i); }

void messinttab(const char* txt, int i) { std::printf("%s %d\t", txt, i); }

void messdouble(const char* txt, double x) { std::printf("%s %6.2f\n", txt, x); }

void error(const char* module, const char* mess, int nr) { error_at(module, mess, nr, nullptr); }

void error_at(const char* module, const char* mess, int nr, const char* detail) {
  std::printf("\n *** ERROR # %d in %s***\n %s", nr, module, mess);
  std::printf(" exiting program \n");
  if (detail && *detail) std::printf(" %s\n", detail);
  fatal_exit();
}

// The callers pass their message as a format with up to three integer
// conversions, so the format cannot be a literal here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
void err_msg(const char* fct, const char* txt, int n1, int n2, int n3) {
  err_msg_at(fct, nullptr, txt, n1, n2, n3);
}

void err_msg_at(const char* fct, const char* detail, const char* txt, int n1, int n2, int n3) {
  std::printf("\n\n *** Error in %s \n", fct);
  std::printf(txt, n1, n2, n3);
  std::printf("\n");
  if (detail && *detail) std::printf(" %s\n", detail);
  fatal_exit();
}

void err_msgf(const char* fct, const char* fmt, ...) {
  std::printf("\n\n *** Error in %s \n", fct);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  fatal_exit();
}
#pragma GCC diagnostic pop
