"""Estimates from the draws: convergence diagnostics, cluster and
partition estimates, pooling of chains, scalar traces and model comparison."""
