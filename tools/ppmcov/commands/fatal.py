"""The last resort of the companion commands: an error nobody foresaw
ends in one line on standard error and exit status 1, not a traceback."""

import os
import shlex
import sys


def run_main(command_name, main, argv=None):
    """MAIN(ARGV)'s exit status (ARGV: the command's arguments, by default
    sys.argv[1:]).  An unexpected exception prints one line naming the
    command, its arguments and the cause, and asks for a report."""
    args = sys.argv[1:] if argv is None else list(argv)
    try:
        return main(args)
    except KeyboardInterrupt:
        return _say("%s: interrupted" % command_name, 130)
    except BrokenPipeError:
        # The reader of the output went away (a pager or head closed):
        # nothing is left to tell it, and nothing more is written.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as e:
        cause = " ".join(("%s: %s" % (type(e).__name__, e)).split())
        given = " ".join([command_name] + [shlex.quote(a) for a in args])
        return _say("%s: unexpected error: %s; please report this line to "
                    "the ppmcov developers" % (given, cause), 1)


def _say(line, status):
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass  # no standard error to write to
    return status
