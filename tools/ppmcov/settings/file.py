"""Reading the run settings from init.mdp, so that the summary knows n, p0,
the output periods and the starting partition, and can tell how many
records a complete run writes.

init.mdp is read the way the sampler reads it: by position, each label
matched leniently (a blank in a label takes any whitespace, any other
character must match or the label step stops silently), then the value.
"""

import re

import numpy as np

# A number as the sampler's strtod reads a whole token: decimal, or
# hexadecimal ("0x10"), or inf, infinity, nan.
_DOUBLE = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
                     r"|0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)"
                     r"(?:[pP][+-]?[0-9]+)?"
                     r"|inf(?:inity)?|nan)", re.IGNORECASE)
_INTEGER = re.compile(r"[+-]?[0-9]+")
# The range of the sampler's int.
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
# The blanks of C's isspace, which the sampler's reader skips.
_SPACE = frozenset(" \t\n\v\f\r")


# Settings that may follow the initial partition (k0 and its member0
# labels), each a label and a whole number, in any order, each at most
# once; with their values when left out.
OPTIONAL_SETTINGS = {"loglik": 0, "loglik-draws": 0, "seed": None, "state": 0,
                     "continue": 0}


def to_double(tok):
    """The double of a whole token as the sampler reads it, or None."""
    if not _DOUBLE.fullmatch(tok):
        return None
    if "x" not in tok.lower():
        return float(tok)
    try:
        return float.fromhex(tok)
    except OverflowError:
        # Beyond the range of double, as strtod reads it: an infinity.
        return float("-inf") if tok.startswith("-") else float("inf")


class SettingsError(Exception):
    pass


def _reader(text):
    pos = [0]

    def skip_ws():
        while pos[0] < len(text) and text[pos[0]] in _SPACE:
            pos[0] += 1

    def label(txt):
        for ch in txt:
            if ch == " ":
                skip_ws()
            elif pos[0] < len(text) and text[pos[0]] == ch:
                pos[0] += 1
            else:
                return

    def value(txt, pattern, conv):
        # A value is the whole token, as the sampler reads it: "2.5" is no
        # whole number and "1e" no number, never the number they begin
        # with.
        skip_ws()
        end = pos[0]
        while end < len(text) and text[end] not in _SPACE:
            end += 1
        tok = text[pos[0]:end]
        if not pattern.fullmatch(tok):
            raise SettingsError("no value under the label '%s'%s"
                                % (txt.strip(), " (found '%s')" % tok[:40]
                                   if tok else ""))
        v = conv(tok)
        if conv is int and not INT_MIN <= v <= INT_MAX:
            raise SettingsError(
                "%s under the label '%s' is beyond the range of the "
                "sampler's whole numbers (%d to %d); the sampler refuses it"
                % (tok[:40], txt.strip(), INT_MIN, INT_MAX))
        pos[0] = end
        skip_ws()
        return v

    def scan_int(txt):
        label(txt)
        return value(txt, _INTEGER, int)

    def peek():
        """The next token, left unread ('' at the end)."""
        skip_ws()
        end = pos[0]
        while end < len(text) and text[end] not in _SPACE:
            end += 1
        return text[pos[0]:end]

    scan_int.peek = peek

    def scan_doubles(txt, count):
        label(txt)
        return [value(txt, _DOUBLE, to_double) for _ in range(count)]

    def scan_ints(txt, count):
        label(txt)
        return [value(txt, _INTEGER, int) for _ in range(count)]

    return scan_int, scan_doubles, scan_ints


def _count(scan_int, label):
    """A number of columns; the later labels are read by it, so a negative
    one stops the reading here, as in the sampler."""
    v = scan_int(" %s " % label)
    if v < 0:
        raise SettingsError("%s = %d, a number of columns cannot be negative"
                            % (label, v))
    return v


def read_settings(text):
    """The settings the summary needs, as a dict; raises SettingsError."""
    scan_int, scan_doubles, scan_ints = _reader(text)
    s = {}
    s["n"] = scan_int(" n ")
    s["p"] = scan_int(" p ")
    p0 = s["p0"] = scan_int(" p0 ")
    s["censoring"] = scan_int(" censoring ")
    p1 = _count(scan_int, "p1")
    p2 = _count(scan_int, "p2")
    q2 = s["q2"] = scan_ints(" q2 ", p2)
    s["p3"] = _count(scan_int, "p3")
    p4 = _count(scan_int, "p4")
    s["p1"], s["p2"], s["p4"] = p1, p2, p4
    s["cov-dahl"] = scan_int(" cov-dahl ")
    # The other values are kept under their labels, for the checks of
    # ppmcov-check.
    if p1 > 0:
        for lab in (" cov-Vj1 ", " cov-mean1 ", " cov-B1 ", " cov-alpha1 "):
            s[lab.strip()] = scan_doubles(lab, p1)
    if p2 > 0:
        s["cov-pi2"] = [scan_doubles(" cov-pi2 ", q2[0])]
        for j in range(1, p2):
            s["cov-pi2"].append(scan_doubles(" ", q2[j]))
        s["cov-alpha2"] = scan_doubles(" cov-alpha2 ", p2)
    if p4 > 0:
        for lab in (" cov-a4 ", " cov-b4 ", " cov-alpha4 "):
            s[lab.strip()] = scan_doubles(lab, p4)
    for key, lab in (("niter", " niter "), ("m_prior", " m_prior"),
                     ("B_prior", " B_prior"), ("S_prior", " S_prior"),
                     ("ndiscard", " ndiscard "), ("nreinit", " nreinit "),
                     ("npi", " npi "), ("npredupdate", " npredupdate "),
                     ("nprintallpars", " nprintallpars "),
                     ("verbose", " verbose "), ("py", " py "),
                     ("pyvec", " pyvec "), ("s", " s ")):
        s[key] = scan_int(lab)
    w, mat = (1, 1) if p0 <= 1 else (p0, p0 * p0)
    for lab, count in ((" S-init ", mat), (" q ", None),
                       (" R " if p0 <= 1 else " R-inv ", mat),
                       (" B-scale ", 1), (" c ", None), (" m-init ", w),
                       (" aa ", w), (" A " if p0 <= 1 else " A-inv ", mat)):
        s[lab.strip()] = scan_int(lab) if count is None \
            else scan_doubles(lab, count)
    s["alpha_init"] = scan_doubles(" alpha-init ", 1)[0]
    s["a0"] = scan_doubles(" a0 ", 1)[0]
    s["b0"] = scan_doubles(" b0 ", 1)[0]
    s["k0"] = scan_int(" k0 ")
    s["member0"] = None
    s.update(OPTIONAL_SETTINGS)
    s["optional"] = []
    if s["k0"] not in (1, s["n"], -2):
        try:
            s["member0"] = scan_ints(" member0 ", s["n"])
        except SettingsError:
            return s    # reported by ppmcov-check; not needed for a summary
    _read_optional(scan_int, s)
    return s


def _read_optional(scan_int, s):
    """The optional settings into s (and s['optional'], (label, value) in
    file order).  Every label is matched whole: anything else after the
    initial partition is refused, as the sampler refuses it."""
    while True:
        tok = scan_int.peek()
        if not tok:
            return
        if tok not in OPTIONAL_SETTINGS:
            raise SettingsError(
                "unknown setting '%s' after k0%s: the settings that may "
                "follow the initial partition are %s"
                % (tok[:40], " (member0 labels are read only when k0 is none "
                   "of 1, n and -2)" if tok == "member0" else "",
                   ", ".join(OPTIONAL_SETTINGS)))
        if any(label == tok for label, _ in s["optional"]):
            raise SettingsError("setting '%s' given twice" % tok)
        s[tok] = scan_int(" %s " % tok)
        s["optional"].append((tok, s[tok]))


def _floor_sum(n, m, a, b):
    """Sum of (a i + b) // m over i = 0..n-1, for m > 0 and any integers a,
    b: the lattice-point count of number theory, in O(log) steps."""
    total = 0
    while n > 0:
        if a < 0 or a >= m:
            total += (a // m) * n * (n - 1) // 2
            a %= m
        if b < 0 or b >= m:
            total += (b // m) * n
            b %= m
        last = a * n + b
        if last < m:
            break
        # Count by columns instead of rows: swap the roles of a and m.
        n, b, m, a = last // m, last % m, a, m
    return total


def _multiples(lo, hi, period):
    """Multiples of period in [lo, hi)."""
    return max(0, (hi - 1) // period - (lo - 1) // period) if hi > lo else 0


class Schedule:
    """Which iterations of a run of niter iterations are past the burn-in
    and which of them fall on an output period, found by arithmetic, so
    that a run of 10^9 iterations costs no more than one of ten.

    Iteration t is past the burn-in when t - (its last reinitialisation)
    > ndiscard; a reinitialisation happens at every t > 0 on the nreinit
    period.  A zero period switches the periodic action off, as in the
    sampler; a negative one acts as its absolute value (t % period)."""

    def __init__(self, s):
        self.niter = max(s["niter"], 0)
        self.reinit = abs(s["nreinit"])
        self.first = max(0, s["ndiscard"] + 1)   # offset of the first draw

    def _segments(self, end):
        """(number of whole reinitialisation periods before end, start of
        the last, partial one); the whole run is one period without
        reinitialisation."""
        if self.reinit == 0:
            return 0, 0
        return end // self.reinit, (end // self.reinit) * self.reinit

    def count(self, end, period=1):
        """Post-burn-in iterations t < end on the period (0: none)."""
        period = abs(period)
        end = min(end, self.niter)
        if period == 0 or end <= 0:
            return 0
        whole, last = self._segments(end)
        n = 0
        r, lo = self.reinit, self.first
        if whole and lo < r:
            # Sum over the whole periods j of the multiples in
            # [j r + lo, j r + r).
            n += _floor_sum(whole, period, r, r - 1) - \
                _floor_sum(whole, period, r, lo - 1)
        return n + _multiples(last + lo, end, period)

    def draws(self, iters, period):
        """Which of the iterations iters are past the burn-in and on the
        period, as a boolean array."""
        it = np.asarray(iters, dtype=np.int64)
        period = abs(period)
        if period == 0:
            return np.zeros(it.shape, dtype=bool)
        start = (it // self.reinit) * self.reinit if self.reinit else 0
        return (it >= 0) & (it < self.niter) & (it % period == 0) & \
            (it - start >= self.first)

    def is_draw(self, t, period):
        """Whether iteration t is past the burn-in and on the period."""
        return bool(self.draws([t], period)[0])

    def last(self, period):
        """The last post-burn-in iteration on the period, or None."""
        total = self.count(self.niter, period)
        if total == 0:
            return None
        lo, hi = 0, self.niter - 1      # count(hi + 1) == total
        while lo < hi:
            mid = (lo + hi) // 2
            if self.count(mid + 1, period) == total:
                hi = mid
            else:
                lo = mid + 1
        return lo

    def tallied(self, upto):
        """Post-burn-in iterations up to and including iteration upto: the
        tally of pj.mdp when it was last written after that iteration."""
        return 0 if upto is None else self.count(upto + 1)


def schedule(s):
    """Output counts of a complete run: (trace records, post-burn-in
    iterations tallied in pj.mdp at its last rewrite, prediction
    updates)."""
    sc = Schedule(s)
    return (sc.count(sc.niter, s["npi"]), sc.tallied(sc.last(s["npi"])),
            sc.count(sc.niter, s["npredupdate"]))


def schedule_words(s):
    """(trace records, prediction updates) of a complete run, in the words
    that ppmcov-prepare and ppmcov-check both print."""
    records, _, updates = schedule(s)
    return ("%d trace record%s" % (records, "" if records == 1 else "s"),
            "%d prediction update%s" % (updates, "" if updates == 1 else "s"))


def expected_records(s):
    """Records that each output file holds at the end of a complete run."""
    k, post, pred = schedule(s)
    e = {"par.mdp": k, "mean.mdp": k, "S.mdp": k,
         "B.mdp": k if s["B_prior"] != 0 else 0,
         "member.mdp": k + 1, "mu.mdp": k + 1, "V.mdp": k + 1,
         "mj1.mdp": (k + 1) if s["p1"] > 0 else 0,
         "pij2.mdp": (k + 1) if s["p2"] > 0 else 0,
         "aj4.mdp": (k + 1) if s["p4"] > 0 else 0,
         "pj.mdp": post}
    if s["py"] == 1:
        e.update({"py-pi.mdp": pred + 1, "py-Si.mdp": pred + 1})
    if s["pyvec"] == 1:
        e["pyvec-y.mdp"] = pred + 1
    # The log-likelihood is taken at the iterations of the trace records:
    # its summaries count them, its matrix has a row for each.
    if s.get("loglik") == 1:
        e["loglik.mdp"] = k
    if s.get("loglik-draws") == 1:
        e["loglik-draws.mdp"] = k
    return e
