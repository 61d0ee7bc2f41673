// ppmcov: runs in the working directory that holds "init.mdp" and
// "data.mdp"; its settings files are its only configuration.  The one
// argument it understands is --help or --version.
#include <cstdio>
#include <cstring>

#include "run/run.h"
#include "sampler/ppm.h"

#ifndef PPMCOV_VERSION
#define PPMCOV_VERSION "unknown"
#endif

// The version line names a checked build, which checks the member lists
// after every move and runs slower: the companion commands read it to
// prefer the normal build and to warn when they are given a checked one.
#ifdef PPMCOV_CHECKED
#define PPMCOV_BUILD " (checked build)"
#else
#define PPMCOV_BUILD ""
#endif

static const char usage[] =
    "usage: ppmcov\n"
    "       ppmcov --help | --version\n"
    "\n"
    "Runs the sampler in the current directory, without arguments. It reads\n"
    "\"init.mdp\" (run settings) and \"data.mdp\" (the data), and with\n"
    "prediction switched on \"py-init.mdp\" and \"pyvec-init.mdp\"; it writes\n"
    "the trace files (par.mdp, member.mdp, pj.mdp, mu.mdp, V.mdp, S.mdp,\n"
    "B.mdp, mean.mdp, mj1.mdp, pij2.mdp, aj4.mdp) and the prediction files\n"
    "(py-*.mdp, pyvec-*.mdp) into the same directory, and its progress to\n"
    "standard output. The optional settings \"state 1\" and \"continue 1\" at\n"
    "the end of \"init.mdp\" keep the run's state in state.bin and continue\n"
    "it.\n"
    "\n"
    "Companion commands: ppmcov-prepare (a working directory from a CSV\n"
    "table), ppmcov-check, ppmcov-chains, ppmcov-summary (each with --help).\n"
    "Documentation: README.md in the source tree, installed as\n"
    "share/doc/ppmcov/README.md.\n";

int main(int argc, char** argv) {
  if (argc == 1) return ppm_main();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ppmcov %s%s\n", PPMCOV_VERSION, PPMCOV_BUILD);
    return 0;
  }
  std::fputs(usage, stderr);
  return 2;
}
