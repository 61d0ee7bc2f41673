"""Finding the ppmcov program for the companion commands."""

import glob
import os
import shutil
import sys


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_sampler():
    """The sampler named by $PPMCOV; else bin/ppmcov beside the running
    command (an installed tree); else the newest build*/ppmcov of the
    source tree; else ppmcov on PATH.  None when there is none."""
    exe = os.environ.get("PPMCOV")
    if exe:
        return exe
    here = os.path.dirname(os.path.realpath(sys.argv[0] or "."))
    beside = os.path.join(here, "ppmcov")
    if _executable(beside):
        return beside
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    built = [p for p in glob.glob(os.path.join(root, "..", "build*", "ppmcov"))
             if _executable(p)]
    if built:
        return os.path.normpath(max(built, key=os.path.getmtime))
    return shutil.which("ppmcov")
