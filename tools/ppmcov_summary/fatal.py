"""The last line of defence of a companion command: whatever goes wrong
unexpectedly, the user sees one line naming the command, its input and the
cause, never a Python traceback."""

import sys


def run_main(command_name, main, argv=None):
    """main(argv)'s exit status; an unexpected exception prints one line
    to standard error and gives status 1."""
    args = sys.argv[1:] if argv is None else argv
    try:
        return main(argv)
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % command_name)
        return 130
    except Exception as e:  # noqa: BLE001 - the point of a catch-all
        cause = str(e) or "no details"
        sys.stderr.write("%s: internal error on %s: %s: %s; please report "
                         "this with the command line and the input\n"
                         % (command_name, " ".join(args) or "(no arguments)",
                            type(e).__name__, cause))
        return 1
