"""Readers for the text files that ppmcov writes into its working directory.

Every reader takes the file's text and returns plain numpy arrays.  Only the
last record of a file may be unfinished (a run still in progress appends one
record at a time); it is left out and reported in the returned notes.  Any
other departure from the layout raises ParseError naming the file.

Layouts in brief:
  par.mdp      "%4d  %6.3f %6.3f %4d\\n": iteration, total mass, auxiliary
               variable, number of clusters.
  member.mdp   " %4d %4d \\t" iteration and K, then " %3d" per observation.
  pj.mdp       ten rows of max_nclass counts, row-major over the tally of the
               number of clusters; long rows wrap onto lines starting with a
               tab.
  mean.mdp, S.mdp, B.mdp
               univariate: one line "%4d \\t%6.3f" (S, B with a trailing
               blank) per record, never a line break;  multivariate: "%4d \\t"
               then the vector or the matrix rows, "%5.3e " per value.
  mu.mdp       univariate: one line per record of K groups
               " %4d\\t %4d \\t%4.2f "; multivariate: K lines of iteration,
               size and mean vector, then an empty line.
  V.mdp        per cluster "\\n %4d\\t %4d\\n" then the variance or matrix.
  mj1.mdp, pij2.mdp, aj4.mdp
               per record "\\n %4d %4d " then rows of similarity statistics.
  py-*.mdp, pyvec-*.mdp
               tables of "%5.3e " values, one logical row per line plus
               tab-led continuation lines.
  loglik.mdp   "iteration draws", then per observation one line: log of the
               mean likelihood, log of the mean inverse likelihood, mean
               and variance of the log-likelihood (exact shortest digits).
  loglik-draws.mdp
               per recorded iteration one line: the iteration, then the
               log-likelihood of every observation.
"""

import os
import re
import warnings

import numpy as np

TRACE_FILES = ["par.mdp", "member.mdp", "pj.mdp", "mu.mdp", "V.mdp",
               "mean.mdp", "S.mdp", "B.mdp", "mj1.mdp", "pij2.mdp", "aj4.mdp"]
PRED_FILES = ["py-y.mdp", "py-x.mdp", "py-p.mdp", "py-S.mdp", "py-pi.mdp",
              "py-Si.mdp", "pyvec-x.mdp", "pyvec-y.mdp"]
LOGLIK_FILES = ["loglik.mdp", "loglik-draws.mdp"]
OUTPUT_FILES = TRACE_FILES + PRED_FILES + LOGLIK_FILES

UNFINISHED = "last record unfinished (run in progress?), left out"


class ParseError(Exception):
    """A file that does not have the layout ppmcov writes."""

    def __init__(self, name, message):
        super().__init__("%s: %s" % (name, message))
        self.name = name


def read_text(directory, name):
    """Text of DIRECTORY/NAME, or None when the file does not exist."""
    path = os.path.join(directory, name)
    if not os.path.isfile(path):
        return None
    with open(path, "r", encoding="ascii", errors="replace") as f:
        return f.read()


_INT = re.compile(r"^[+-]?\d+$")


def is_int_token(tok):
    """Iteration numbers and sizes are plain integers; every value written
    with "%6.3f", "%4.2f" or "%5.3e" carries a decimal point (or reads nan,
    inf), so the two never look alike."""
    return bool(_INT.match(tok))


def to_floats(tokens, name, where):
    try:
        return np.array([float(t) for t in tokens], dtype=float)
    except ValueError:
        bad = next(t for t in tokens if not _is_float(t))
        raise ParseError(name, "%s: '%s' is not a number" % (where, bad))


def require_finite(values, name, where):
    """The sampler stops before it would write a value that is not finite:
    nan or inf in one of its files is damage, named by record."""
    values = np.asarray(values, dtype=float)
    if not np.isfinite(values).all():
        bad = values[~np.isfinite(values)][0]
        raise ParseError(name, "%s: %s is not a finite number (the sampler "
                         "never writes one: the file is damaged)"
                         % (where, bad))
    return values


def _is_float(tok):
    try:
        float(tok)
        return True
    except ValueError:
        return False


def logical_rows(text):
    """Split a table into logical rows, joining the tab-led continuation
    lines to the row they continue.  Returns (rows, ended) where rows is a
    list of token lists and ended tells whether the text ends with a line
    break (otherwise the last row may be cut short)."""
    lines = text.split("\n")
    ended = lines[-1] == ""
    if ended:
        lines.pop()
    rows = []
    for line in lines:
        if line.startswith("\t") and rows:
            rows[-1].extend(line.split())
        else:
            rows.append(line.split())
    return rows, ended


# ---------------------------------------------------------------- par.mdp

def parse_par(text, name="par.mdp"):
    """Returns ({'iter','alpha','eta','K'}, notes)."""
    lines = text.split("\n")
    ended = lines[-1] == ""
    if ended:
        lines.pop()
    notes = []
    recs = []
    for i, line in enumerate(lines):
        tok = line.split()
        if i == len(lines) - 1 and not ended:
            notes.append(UNFINISHED)
            break
        ok = len(tok) == 4 and is_int_token(tok[0]) and is_int_token(tok[3]) \
            and _is_float(tok[1]) and _is_float(tok[2])
        if not ok:
            raise ParseError(name, "line %d: expected iteration, total mass, "
                             "auxiliary variable and number of clusters, "
                             "found '%s'" % (i + 1, line.strip()[:60]))
        require_finite([float(tok[1]), float(tok[2])], name, "line %d" % (i + 1))
        recs.append((int(tok[0]), float(tok[1]), float(tok[2]), int(tok[3])))
    a = np.array(recs, dtype=float).reshape(-1, 4)
    return ({"iter": a[:, 0].astype(int), "alpha": a[:, 1], "eta": a[:, 2],
             "K": a[:, 3].astype(int)}, notes)


# ------------------------------------------------------------- member.mdp

def _ints_of_line(line):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            v = np.fromstring(line, dtype=np.int64, sep=" ")
        except (DeprecationWarning, ValueError):
            return None
    if len(v) != len(line.split()):
        return None
    return v


def parse_member(text, n=None, name="member.mdp"):
    """Returns ({'iter', 'K', 'labels' (records x n int32)}, notes).
    n is the number of observations when known from init.mdp."""
    lines = text.split("\n")
    ended = lines[-1] == ""
    if ended:
        lines.pop()
    notes = []
    iters, ks, labs = [], [], []
    for i, line in enumerate(lines):
        if i == len(lines) - 1 and not ended:
            notes.append(UNFINISHED)
            break
        v = _ints_of_line(line)
        if n is None and v is not None and len(v) >= 2:
            n = len(v) - 2
        ok = v is not None and len(v) == n + 2
        if ok and n > 0:
            ok = v[2:].min() >= 0 and v[2:].max() < v[1]
        if not ok:
            raise ParseError(name, "line %d: expected iteration, number of "
                             "clusters and %s cluster labels in 0..K-1"
                             % (i + 1, n if n is not None else "n"))
        iters.append(v[0])
        ks.append(v[1])
        labs.append(v[2:].astype(np.int32))
    labels = np.array(labs, dtype=np.int32).reshape(len(labs), n or 0)
    return ({"iter": np.array(iters, dtype=int), "K": np.array(ks, dtype=int),
             "labels": labels}, notes)


# ----------------------------------------------------------------- pj.mdp

def parse_pj(text, name="pj.mdp"):
    """Returns (counts, notes): counts[k] = post-burn-in iterations that
    ended with k clusters."""
    rows, ended = logical_rows(text)
    if not rows:
        raise ParseError(name, "empty (no output step yet)")
    widths = set(len(r) for r in rows)
    if len(rows) != 10 or len(widths) != 1 or not ended:
        raise ParseError(name, "expected 10 rows of equal length, found %d "
                         "row(s) of length(s) %s (being rewritten?)"
                         % (len(rows), sorted(widths)))
    flat = to_floats([t for r in rows for t in r], name, "counts")
    with np.errstate(invalid="ignore"):
        bad = np.flatnonzero(~(np.isfinite(flat) & (flat >= 0)))
    if len(bad):
        width = len(flat) // 10
        raise ParseError(name, "row %d, value %d: %g is not a count (the "
                         "file is damaged)" % (bad[0] // width + 1,
                                               bad[0] % width + 1,
                                               flat[bad[0]]))
    return flat, []


# ------------------------------------------------ mean.mdp, S.mdp, B.mdp

_UNI_REC = re.compile(r"\s*([+-]?\d+) \t\s*([+-]?(?:\d+\.\d{3}|nan|inf))",
                      re.IGNORECASE)
_UNI_TAIL = re.compile(r"\s*([+-]?\d+( \t?)?)?\s*[+-]?[\d.]*$")


def parse_uni_series(text, name):
    """Univariate hyperparameter file: alternating iteration and "%6.3f"
    value on one line.  The value has exactly three decimals, which tells
    where it ends when a five-digit iteration number follows it without a
    blank."""
    pos, iters, vals = 0, [], []
    while True:
        m = _UNI_REC.match(text, pos)
        if not m:
            break
        iters.append(int(m.group(1)))
        vals.append(float(m.group(2)))
        pos = m.end()
    rest = text[pos:]
    notes = []
    if rest.strip():
        if len(rest) < 40 and _UNI_TAIL.match(rest):
            notes.append(UNFINISHED)
            # A value cut after fewer than three decimals cannot be told
            # from a complete one followed by nothing; the last complete
            # match stands.
        else:
            raise ParseError(name, "character %d: expected iteration and "
                             "value, found '%s'" % (pos + 1, rest.strip()[:40]))
    for r, v in enumerate(vals):
        require_finite([v], name, "record %d (iteration %d)" % (r + 1, iters[r]))
    return {"iter": np.array(iters, dtype=int),
            "values": np.array(vals, dtype=float).reshape(-1, 1)}, notes


def parse_multi_series(text, name, width=None):
    """Multivariate hyperparameter file: each record an iteration followed
    by width values (p0 for the base mean, p0*p0 for a matrix)."""
    toks = text.split()
    starts = [i for i, t in enumerate(toks) if is_int_token(t)]
    if toks and (not starts or starts[0] != 0):
        raise ParseError(name, "does not start with an iteration number")
    bounds = starts + [len(toks)]
    sizes = [bounds[j + 1] - bounds[j] - 1 for j in range(len(starts))]
    if width is None and sizes:
        width = max(set(sizes), key=sizes.count)
    notes = []
    keep = len(starts)
    for j, s in enumerate(sizes):
        if s != width:
            if j == len(sizes) - 1 and s < width:
                notes.append(UNFINISHED)
                keep = j
            else:
                raise ParseError(name, "record %d (iteration %s) holds %d "
                                 "values, expected %d"
                                 % (j + 1, toks[starts[j]], s, width))
    if not text.endswith("\n") and keep == len(starts) and keep > 0:
        notes.append(UNFINISHED)
        keep -= 1
    iters = np.array([int(toks[starts[j]]) for j in range(keep)], dtype=int)
    vals = np.array([require_finite(
        to_floats(toks[starts[j] + 1:starts[j] + 1 + width], name,
                  "record %d" % (j + 1)),
        name, "record %d (iteration %s)" % (j + 1, toks[starts[j]]))
        for j in range(keep)], dtype=float).reshape(keep, width or 0)
    return {"iter": iters, "values": vals}, notes


def parse_series(text, name, p0=None):
    """mean.mdp, S.mdp or B.mdp in either form.  Without p0 the form is
    told by the line breaks: a univariate file never holds one."""
    uni = (p0 is not None and p0 <= 1) or (p0 is None and "\n" not in text)
    if uni:
        return parse_uni_series(text, name)
    width = None
    if p0 is not None:
        width = p0 if name == "mean.mdp" else p0 * p0
    return parse_multi_series(text, name, width)


# ----------------------------------------------------------------- mu.mdp

def parse_mu(text, p0=None, name="mu.mdp"):
    """Returns ({'iter', 'K', 'sizes' (list of int arrays)}, notes)."""
    multi = (p0 is not None and p0 >= 2) or (p0 is None and "\n\n" in text)
    rows, ended = logical_rows(text)
    notes = []
    recs = []
    if not multi:
        for i, r in enumerate(rows):
            last = i == len(rows) - 1
            ok = len(r) > 0 and len(r) % 3 == 0 and \
                all(is_int_token(r[j]) and is_int_token(r[j + 1])
                    for j in range(0, len(r), 3))
            if last and not ended:
                notes.append(UNFINISHED)
            elif ok:
                require_finite(to_floats(r[2::3], name, "record %d" % (i + 1)),
                               name, "record %d (iteration %s)" % (i + 1, r[0]))
                recs.append((int(r[0]), np.array([int(x) for x in r[1::3]])))
            else:
                raise ParseError(name, "record %d: expected groups of "
                                 "iteration, size and mean" % (i + 1))
    else:
        cur = []
        for i, r in enumerate(rows + [[]]):
            if r:
                if len(r) < 2 or not (is_int_token(r[0]) and is_int_token(r[1])):
                    raise ParseError(name, "line %d: expected iteration and "
                                     "cluster size" % (i + 1))
                cur.append(r)
            elif cur:
                widths = set(len(c) for c in cur)
                if len(widths) != 1 or (p0 and widths != {p0 + 2}):
                    raise ParseError(name, "record ending at line %d: cluster "
                                     "rows of unequal length" % i)
                require_finite(to_floats([v for c in cur for v in c[2:]], name,
                                         "record ending at line %d" % i),
                               name, "record ending at line %d" % i)
                recs.append((int(cur[0][0]),
                             np.array([int(c[1]) for c in cur])))
                cur = []
        if not (ended and text.endswith("\n\n")) and recs:
            notes.append(UNFINISHED)
            recs.pop()
    return ({"iter": np.array([r[0] for r in recs], dtype=int),
             "K": np.array([len(r[1]) for r in recs], dtype=int),
             "sizes": [r[1] for r in recs]}, notes)


# ------------------------------------------------------------------ V.mdp

def complete_lines(text):
    """(line number, tokens) of the lines of text that ended: the last
    line of a file being written may stop inside a number."""
    lines = text.split("\n")[:-1]
    return [(i + 1, line.split()) for i, line in enumerate(lines)]


def require_finite_lines(text, name):
    """Every value of the complete lines a finite number."""
    for num, t in complete_lines(text):
        require_finite(to_floats(t, name, "line %d" % num), name,
                       "line %d" % num)


def count_V_records(text, name="V.mdp"):
    """Number of records: runs of cluster headers with the same iteration."""
    require_finite_lines(text, name)
    iters = []
    for line in text.split("\n"):
        t = line.split()
        if len(t) == 2 and is_int_token(t[0]) and is_int_token(t[1]):
            iters.append(int(t[0]))
    if text.strip() and not iters:
        raise ParseError(name, "no cluster header (iteration and size) found")
    return _runs(iters), []


def _runs(seq):
    return sum(1 for i, x in enumerate(seq) if i == 0 or x != seq[i - 1])


def count_stat_records(text, name):
    """mj1.mdp, pij2.mdp, aj4.mdp: each record starts a line with the
    iteration and the number of clusters."""
    require_finite_lines(text, name)
    n = 0
    for i, line in enumerate(text.split("\n")):
        t = line.split()
        if not t:
            continue
        if len(t) >= 2 and is_int_token(t[0]) and is_int_token(t[1]):
            n += 1
        elif is_int_token(t[0]) or not _is_float(t[0]):
            raise ParseError(name, "line %d: unexpected '%s'"
                             % (i + 1, line.strip()[:40]))
    return n, []


# ------------------------------------------------------ prediction files

def parse_table(text, name, ncol=None, nrow=None):
    """A table of logical rows with ncol values each.  Returns
    (array rows x ncol, notes); an unfinished last row is left out."""
    rows, ended = logical_rows(text)
    if ncol is None and rows:
        ncol = len(rows[0])
    notes = []
    if rows and (len(rows[-1]) != ncol or not ended):
        if len(rows[-1]) <= ncol:
            rows.pop()
            notes.append(UNFINISHED)
    for i, r in enumerate(rows):
        if len(r) != ncol:
            raise ParseError(name, "row %d holds %d values, expected %d"
                             % (i + 1, len(r), ncol))
    if nrow is not None and len(rows) != nrow:
        raise ParseError(name, "holds %d rows, expected %d" % (len(rows), nrow))
    a = np.array([require_finite(to_floats(r, name, "row %d" % (i + 1)),
                                 name, "row %d" % (i + 1))
                  for i, r in enumerate(rows)], dtype=float)
    return a.reshape(len(rows), ncol or 0), notes


def parse_blocks(text, name, nx, ncol):
    """Per-update blocks of nx rows (py-pi.mdp, py-Si.mdp, pyvec-y.mdp).
    Returns (array blocks x nx x ncol, notes); a trailing partial block is
    left out."""
    a, notes = parse_table(text, name, ncol=ncol)
    nb = len(a) // nx
    if nb * nx != len(a):
        notes = [UNFINISHED]
    return a[:nb * nx].reshape(nb, nx, ncol), notes


def drop_final_repeat(blocks):
    """The end of a run writes the latest block once more; leave out that
    repeat so that every update counts once."""
    if len(blocks) >= 2 and np.array_equal(blocks[-1], blocks[-2]):
        return blocks[:-1], True
    return blocks, False


# ------------------------------------------------------ log-likelihood

def _finite_row(tokens, name, where):
    return require_finite(to_floats(tokens, name, where), name, where)


def parse_loglik(text, n=None, name="loglik.mdp"):
    """The running summaries.  Returns ({'iter', 'draws', 'lik', 'inv',
    'mean', 'var'}, notes).  The file is replaced whole at every output
    step, so any other layout is damage, never a run in progress."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    if not lines:
        raise ParseError(name, "empty (no output step yet)")
    head = lines[0].split()
    if len(head) != 2 or not all(is_int_token(t) for t in head) \
            or int(head[1]) < 1:
        raise ParseError(name, "line 1: expected the iteration and the "
                         "number of draws, found '%s'" % lines[0][:60])
    rows = lines[1:]
    if n is not None and len(rows) != n:
        raise ParseError(name, "holds %d observations, the run has n = %d"
                         % (len(rows), n))
    a = np.empty((len(rows), 4))
    for i, line in enumerate(rows):
        tok = line.split()
        if len(tok) != 4:
            raise ParseError(name, "line %d: expected four numbers, found "
                             "'%s'" % (i + 2, line.strip()[:60]))
        a[i] = _finite_row(tok, name, "line %d" % (i + 2))
    return ({"iter": int(head[0]), "draws": int(head[1]), "lik": a[:, 0],
             "inv": a[:, 1], "mean": a[:, 2], "var": a[:, 3]}, [])


def parse_loglik_draws(text, n=None, name="loglik-draws.mdp"):
    """The matrix of log-likelihood draws.  Returns ({'iter', 'll'
    (records x n)}, notes); an unfinished last record is left out."""
    lines = text.split("\n")
    ended = lines[-1] == ""
    if ended:
        lines.pop()
    notes = []
    if lines and not ended:
        lines.pop()
        notes.append(UNFINISHED)
    iters, rows = [], []
    for i, line in enumerate(lines):
        tok = line.split()
        if n is None and tok:
            n = len(tok) - 1
        if len(tok) != n + 1 or not is_int_token(tok[0]):
            raise ParseError(name, "line %d: expected the iteration and %s "
                             "log-likelihood values" % (i + 1, n))
        iters.append(int(tok[0]))
        rows.append(_finite_row(tok[1:], name, "line %d" % (i + 1)))
    ll = np.array(rows, dtype=float).reshape(len(rows), n or 0)
    return {"iter": np.array(iters, dtype=int), "ll": ll}, notes


# -------------------------------------------------------------- order.txt

def parse_order(text, n=None, name="order.txt"):
    """order.txt of a chain run on reordered data: line i holds the
    1-based row of the original data.mdp that the chain's observation i
    is.  Returns (0-based rows, notes); anything but a permutation of
    1..n raises ParseError, since labels mapped through it would be
    wrong."""
    toks = text.split()
    if not all(is_int_token(t) for t in toks):
        raise ParseError(name, "holds something other than row numbers")
    rows = np.array([int(t) for t in toks], dtype=int) - 1
    if n is not None and len(rows) != n:
        raise ParseError(name, "holds %d row numbers, the run has n = %d"
                         % (len(rows), n))
    if not np.array_equal(np.sort(rows), np.arange(len(rows))):
        raise ParseError(name, "is not an ordering of the rows 1..%d"
                         % len(rows))
    return rows, []
