"""Reading the run settings from init.mdp, so that the summary knows n, p0,
the output periods and the starting partition, and can tell how many
records a complete run writes.

init.mdp is read the way the sampler reads it: by position, each label
matched leniently (a blank in a label takes any whitespace, any other
character must match or the label step stops silently), then the value.
"""

import re

_DOUBLE = re.compile(r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
                     r"|inf(?:inity)?|nan)", re.IGNORECASE)
_INTEGER = re.compile(r"[+-]?\d+")


class SettingsError(Exception):
    pass


def _reader(text):
    pos = [0]

    def skip_ws():
        while pos[0] < len(text) and text[pos[0]].isspace():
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
        skip_ws()
        m = pattern.match(text, pos[0])
        if not m:
            raise SettingsError("no value under the label '%s'" % txt.strip())
        pos[0] = m.end()
        skip_ws()
        return conv(m.group(0))

    def scan_int(txt):
        label(txt)
        return value(txt, _INTEGER, int)

    def scan_doubles(txt, count):
        label(txt)
        return [value(txt, _DOUBLE, float) for _ in range(count)]

    def scan_ints(txt, count):
        label(txt)
        return [value(txt, _INTEGER, int) for _ in range(count)]

    return scan_int, scan_doubles, scan_ints


def read_settings(text):
    """The settings the summary needs, as a dict; raises SettingsError."""
    scan_int, scan_doubles, scan_ints = _reader(text)
    s = {}
    s["n"] = scan_int(" n ")
    s["p"] = scan_int(" p ")
    p0 = s["p0"] = scan_int(" p0 ")
    s["censoring"] = scan_int(" censoring ")
    p1 = scan_int(" p1 ")
    p2 = scan_int(" p2 ")
    q2 = s["q2"] = scan_ints(" q2 ", p2)
    s["p3"] = scan_int(" p3 ")
    p4 = scan_int(" p4 ")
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
    if s["k0"] not in (1, s["n"], -2):
        try:
            s["member0"] = scan_ints(" member0 ", s["n"])
        except SettingsError:
            pass    # reported by ppmcov-check; not needed for a summary
    return s


def _on_period(t, period):
    # A zero period switches the periodic action off, as in the sampler.
    return period != 0 and t % period == 0


def schedule(s):
    """Output iterations of a complete run: (trace iterations, the
    post-burn-in iterations tallied in pj.mdp at its last rewrite,
    prediction-update iterations)."""
    last_init = 0
    out, pred, post, tallied = [], [], 0, 0
    for t in range(max(s["niter"], 0)):
        if t > 0 and _on_period(t, s["nreinit"]):
            last_init = t
        if t - last_init > s["ndiscard"]:
            post += 1
            if _on_period(t, s["npi"]):
                out.append(t)
                tallied = post
            if _on_period(t, s["npredupdate"]):
                pred.append(t)
    return out, tallied, pred


def expected_records(s):
    """Records that each output file holds at the end of a complete run."""
    out, post, pred = schedule(s)
    k = len(out)
    e = {"par.mdp": k, "mean.mdp": k, "S.mdp": k,
         "B.mdp": k if s["B_prior"] != 0 else 0,
         "member.mdp": k + 1, "mu.mdp": k + 1, "V.mdp": k + 1,
         "mj1.mdp": (k + 1) if s["p1"] > 0 else 0,
         "pij2.mdp": (k + 1) if s["p2"] > 0 else 0,
         "aj4.mdp": (k + 1) if s["p4"] > 0 else 0,
         "pj.mdp": post}
    if s["py"] == 1:
        e.update({"py-pi.mdp": len(pred) + 1, "py-Si.mdp": len(pred) + 1})
    if s["pyvec"] == 1:
        e["pyvec-y.mdp"] = len(pred) + 1
    return e
