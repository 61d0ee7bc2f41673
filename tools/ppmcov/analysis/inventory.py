"""What the output files of a chain hold: the draws recorded, the files a
run with the chain's settings writes and which of them are missing, the
state of each file, and the problems with the files of several chains."""

from ..io import load, parse


def recorded_draws(chain):
    """Number of post-burn-in draws in the chain's files."""
    if chain["par"] is not None:
        return len(chain["par"]["iter"])
    if chain["member"] is not None:
        return max(0, len(chain["member"]["iter"]) - 1)
    if chain["pj"] is not None:
        return int(chain["pj"].sum())
    return 0


def inventory(chain):
    """The files of the inventory: those present, and those a run with
    the chain's settings writes records to but which are missing."""
    exp = chain["expected"]
    missing = [f for f in parse.OUTPUT_FILES if exp.get(f, 0) > 0
               and f not in chain["present"]]
    return [f for f in parse.OUTPUT_FILES
            if f in chain["present"] or f in missing], missing


def file_state(ch, name, recs, exp):
    state = ch["status"].get(name, "")
    if state:
        return state
    if name not in ch["present"]:
        return "missing"
    if exp == 0 and not recs:
        return "not used"
    if recs is None:
        return "" if name not in ch["expected"] else "not read"
    if exp is None:
        return ""
    if recs < exp:
        return "incomplete"
    return "complete" if recs == exp else "more than a complete run"


def problems(chains):
    problems = [(ci, m) for ci, ch in enumerate(chains) for m in ch["messages"]]
    for ci, ch in enumerate(chains):
        if not load.has_output(ch):
            continue
        # Without the settings only the three main files are known to be
        # due.
        missing = inventory(ch)[1] if ch["expected"] else \
            [f for f in parse.OUTPUT_FILES[:3] if f not in ch["present"]]
        problems += [(ci, "%s: missing" % f) for f in missing]
    return problems
