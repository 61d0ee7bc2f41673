"""Reading and writing files: the tables, the sampler's output files, runs
and their directories, and the exports."""
