"""ppmcov from Python.

    fit = ppmcov.fit(table, response="y", continuous=["x"], chains=4)

runs the chains of a table (a pandas DataFrame or a dict of columns)
through ppmcov-prepare and ppmcov-chains and returns a ppmcov.Fit (draws,
partitions, psm(), point_estimate(), diagnostics(), predict(), loo(),
waic(), lpml()); an error of a command is a ppmcov.PpmcovError with its
message.  ppmcov.read_run(DIR) reads one run directory of the sampler.

The package is organised by job: io (files, tables, runs), settings (the
sampler's settings and their rules), analysis (diagnostics, cluster
estimates, model comparison), report (the summary's text, page and
figures), run (the sampler's processes, chains here or on a cluster) and
commands (the four companion commands).  Nothing is imported
until it is used, so that the commands can report a missing numpy in
their own words."""

_LAZY = {"read_run": "ppmcov.io.readrun", "fit": "ppmcov.api",
         "Fit": "ppmcov.api", "PpmcovError": "ppmcov.api"}


def __getattr__(name):
    if name not in _LAZY:
        raise AttributeError("module 'ppmcov' has no attribute %r" % name)
    import importlib
    value = getattr(importlib.import_module(_LAZY[name]), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY))
