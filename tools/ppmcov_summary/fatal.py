"""The last word of a command on a failure nobody foresaw: one line that
names the command, its input and the cause, instead of a traceback."""

import os
import sys


def run_main(command_name, main, argv=None):
    """main(argv)'s exit status; an unexpected exception prints one line
    and gives status 1, an interrupt (Ctrl-C) gives 130."""
    args = sys.argv[1:] if argv is None else argv
    try:
        return main(argv)
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % command_name)
        return 130
    except BrokenPipeError:
        # The reader of the output went away (a pager or head closed):
        # nothing is left to tell it, and nothing more is written.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as e:  # noqa: BLE001 - the catch-all is the point
        sys.stderr.write("%s: internal error on the input '%s': %s: %s; "
                         "please report it, with this line and the input\n"
                         % (command_name, " ".join(args), type(e).__name__,
                            str(e).replace("\n", " ")))
        return 1
