// ppmcov: runs in the working directory that holds "init.mdp" and
// "data.mdp"; takes no arguments.
#include "sampler/ppm.h"

int main() { return ppm_main(); }
