"""Running the sampler: finding the program, its processes (runner), the
chains of a working directory run here, block after block until they
converge (local), and the scheduler's scripts for a cluster (slurm)."""
