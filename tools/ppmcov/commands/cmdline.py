"""The argument parser of the companion commands: --version on each, and
an unknown option named as such before any missing argument."""

import argparse
import sys

# The version of the sampler and its companion commands, released together
# (the project version of CMakeLists.txt).
VERSION = "0.2.0"


class Parser(argparse.ArgumentParser):

    def __init__(self, **kw):
        super().__init__(**kw)
        self.add_argument("--version", action="version",
                          version="%(prog)s " + VERSION,
                          help="print the version and exit")

    def parse_args(self, args=None, namespace=None):
        args = sys.argv[1:] if args is None else [str(a) for a in args]
        unknown = self.unknown_option(args)
        if unknown is not None:
            self.error("unknown option %s (%s --help lists the options)"
                       % (unknown, self.prog))
        return super().parse_args(args, namespace)

    def unknown_option(self, args):
        """The first option in ARGS that the command does not have, or
        None.  argparse would first complain about the arguments that an
        unknown option left out, which hides the real mistake: the
        arguments are read once with none of them required (and without
        --help and --version, which print the usage of that reading)."""
        if any(x == "-h" or len(x) > 3 and ("--help".startswith(x) or
                                            "--version".startswith(x))
               for x in args):
            return None
        required = [a for a in self._actions if a.required]
        for a in required:
            a.required = False
        try:
            _, extra = self.parse_known_args(args)
        finally:
            for a in required:
                a.required = True
        for x in extra:
            if x.startswith("-") and x != "-" and \
                    not self._negative_number_matcher.match(x):
                return x.split("=", 1)[0]
        return None
