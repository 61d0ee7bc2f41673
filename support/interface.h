// Text files: opening and closing, the labelled reader of the settings and
// data files, and the numeric table writers of the trace and prediction
// files.
#ifndef PPMCOV_SUPPORT_INTERFACE_H
#define PPMCOV_SUPPORT_INTERFACE_H

#include <cstdio>

extern FILE* ifile;  // current input file
extern FILE* ofile;  // current output file

[[noreturn]] void fserror(const char* proc, const char* act, const char* what);

FILE* openIn(const char* name);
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

void scanInt(const char* txt, int* n);
void scanDouble(const char* txt, double* f);
void scanIntArray(const char* txt, int* x, int n);
void scanDoubleArray(const char* txt, double* x, int n);
void scanDoubleMatrix(const char* txt, double** x, int r, int c);

// Table writers: every value as "%5.3e "; "\n" ends each row.
void fwriteDoubleArray(FILE* f, const double* x, int rows, int cols);
void writeDoubleArray(const double* x, int rows, int cols);
void fwriteDoubleMatrix2(FILE* f, double** x, int rows, int cols);
void writeDoubleMatrix(double** x, int rows, int cols);

#endif
