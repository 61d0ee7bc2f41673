"""ppmcov from Python: ppmcov.read_run(DIR) reads a run of the sampler.

The package is organised by job: io (files, tables, runs), settings (the
sampler's settings and their rules), analysis (diagnostics, cluster
estimates, model comparison), report (the summary's text, page and
figures) and commands (the four companion commands).  Nothing is imported
until it is used, so that the commands can report a missing numpy in
their own words."""

_LAZY = {"read_run": "ppmcov.io.readrun"}


def __getattr__(name):
    if name not in _LAZY:
        raise AttributeError("module 'ppmcov' has no attribute %r" % name)
    import importlib
    value = getattr(importlib.import_module(_LAZY[name]), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY))
