#!/usr/bin/env python3
"""Adversarial probe of ppmcov: bad and borderline inputs built from the
bundled examples, each run in a fresh directory.  Classifies every run:

  ok        exit 0, every output finite
  nonfinite exit 0 with nan/inf in an output (a fault)
  refused   exit 1 with a message that names a file, setting or iteration
  vague     exit 1 with a message that names none of them (a fault)
  silent    exit 1 without a message (a fault)
  crash     a signal or another status (a fault)
  hang      no end within the time limit (a fault)
  sanitizer a sanitizer report (ASan build only; a fault)

Usage: probe.py BINARY [--asan] [--jobs N] [--limit N]
"""
import argparse
import concurrent.futures as cf
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")
INPUTS = {"init.mdp", "data.mdp", "py-init.mdp", "pyvec-init.mdp"}

BAD_VALUES = ["0", "-1", "1e308", "-1e308", "nan", "inf", "-inf", "0x10", "abc", "2.5",
              "1e", "2147483647", "-2147483648", "1e-300", "1e-320", "99999999999"]
FAST = {"niter": "60", "ndiscard": "0", "npi": "1", "npredupdate": "1", "nreinit": "0"}


def read(path):
    with open(path) as f:
        return f.read()


def edit(text, key, value):
    """Replaces the value of the first line " key ..." (a matrix keeps
    the following lines; only the label line changes)."""
    out, done = [], False
    for line in text.split("\n"):
        parts = line.split()
        if not done and parts and parts[0] == key:
            line = " %s %s" % (key, value)
            done = True
        out.append(line)
    return "\n".join(out)


def edits(text, d):
    for k, v in d.items():
        text = edit(text, k, v)
    return text


def base(example):
    files = {}
    for name in os.listdir(os.path.join(EX, example)):
        if name.endswith(".mdp"):
            files[name] = read(os.path.join(EX, example, name))
    files["init.mdp"] = edits(files["init.mdp"], FAST)
    return files


def matrix_edit(text, key, rows):
    """Replaces a matrix setting written as a label line and p0 rows."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.split()[:1] == [key]:
            return "\n".join(lines[:i + 1] + rows + lines[i + 1 + len(rows):])
    return text


def cases():
    out = []
    uni, biv, cen = base("univariate"), base("bivariate"), base("censored")
    examples = [("uni", uni), ("biv", biv), ("cen", cen)]
    # 1. every scalar setting of every example set to every bad value
    for tag, files in examples:
        keys = [l.split()[0] for l in files["init.mdp"].split("\n") if len(l.split()) >= 2]
        for key in keys:
            for v in BAD_VALUES:
                f = dict(files)
                f["init.mdp"] = edit(f["init.mdp"], key, v)
                out.append(("%s:%s=%s" % (tag, key, v), f))
    # 2. truncations of init.mdp and data.mdp
    for tag, files in examples:
        for name in ("init.mdp", "data.mdp"):
            text = files[name]
            for frac in range(1, 20):
                f = dict(files)
                f[name] = text[: len(text) * frac // 20]
                out.append(("%s:cut-%s-%d/20" % (tag, name, frac), f))
    # 3. data entries replaced
    for tag, files in examples:
        rows = files["data.mdp"].split("\n")
        for v in ["nan", "inf", "-inf", "1e308", "-1e308", "x", "3", "-1", "2.5", "1e999"]:
            for r in (1, 2, 5, 40):
                for c in range(0, 5):
                    f = dict(files)
                    rr = list(rows)
                    if r >= len(rr):
                        continue
                    cols = rr[r].split()
                    if c >= len(cols):
                        continue
                    cols[c] = v
                    rr[r] = " ".join(cols)
                    f["data.mdp"] = "\n".join(rr)
                    out.append(("%s:data[%d][%d]=%s" % (tag, r, c, v), f))
    # 4. prediction grids
    for tag, files in examples:
        if "py-init.mdp" not in files:
            continue
        for key, vals in [("ny", ["0", "1", "-5", "2.5", "1e9"]), ("nx", ["0", "-1", "5", "1e9"]),
                          ("yi", ["-1", "7", "x"]),
                          ("ygrid", ["inf 1", "0 nan", "-1e308 1e308", "5 -5", "1 1", "x"])]:
            for v in vals:
                f = dict(files)
                f["py-init.mdp"] = edit(f["py-init.mdp"], key, v)
                out.append(("%s:py-%s=%s" % (tag, key, v), f))
        lines = files["py-init.mdp"].split("\n")
        xi = [i for i, l in enumerate(lines) if l.split()[:1] == ["xgrid"]][0]
        for v in ["nan", "inf", "-1", "3", "2.5", "1e10", "x"]:
            for col in range(0, 4):
                for row in (1, 2):
                    f = dict(files)
                    ll = list(lines)
                    if xi + row >= len(ll) or col >= len(ll[xi + row].split()):
                        continue
                    cols = ll[xi + row].split()
                    cols[col] = v
                    ll[xi + row] = " " + " ".join(cols)
                    f["py-init.mdp"] = "\n".join(ll)
                    if "pyvec-init.mdp" in f:
                        f["pyvec-init.mdp"] = f["py-init.mdp"].replace(" ny 60\n", "").replace(
                            " yi 0\n", "").replace(" ygrid -5 6\n", "")
                    out.append(("%s:xgrid[%d][%d]=%s" % (tag, row, col, v), f))
    # 5. multivariate matrices
    for key in ("S-init", "R-inv", "A-inv"):
        for rows in (["1 2", "2 1"], ["1 nan", "0 1"], ["1 0", "0 -1"], ["0 0", "0 0"],
                     ["1e308 0", "0 1e308"], ["inf 0", "0 1"], ["1 0.5", "0.4 1"]):
            f = dict(biv)
            f["init.mdp"] = matrix_edit(f["init.mdp"], key, ["   " + r for r in rows])
            out.append(("biv:%s=%s" % (key, ";".join(rows)), f))
    # 6. extreme but legal settings, in combination with k0 = n (prediction
    # from slots never set up)
    for tag, files in examples:
        n = files["init.mdp"].split("\n")[0].split()[1]
        for extra in ({"k0": n}, {"k0": n, "alpha-init": "1e300"}, {"k0": "-2"},
                      {"R": "1e-300"}, {"S-init": "1e-300"}, {"B-scale": "1e300"},
                      {"a0": "2147483647"}, {"q": "2147480000"}, {"s": "2147480000"},
                      {"c": "2147480000"}, {"py": "1", "pyvec": "1"}):
            f = dict(files)
            f["init.mdp"] = edits(f["init.mdp"], extra)
            if "pyvec-init.mdp" not in f and tag == "biv":
                f["pyvec-init.mdp"] = " nx 2\n xgrid\n -1\n 1\n"
            out.append(("%s:%s" % (tag, extra), f))
    # 7. file-system faults
    for tag, files in examples:
        for name in ("init.mdp", "data.mdp", "py-init.mdp", "par.mdp", "py-p.mdp"):
            out.append(("%s:dir-%s" % (tag, name), dict(files, **{("DIR:" + name): ""})))
        out.append(("%s:fifo-init" % tag, dict(files, **{"FIFO:init.mdp": ""})))
        out.append(("%s:no-data" % tag, {k: v for k, v in files.items() if k != "data.mdp"}))
    return out


NAMES = re.compile(r"\.mdp|at iteration|init\.mdp|data\.mdp")


def run_case(args, case):
    name, files = case
    d = tempfile.mkdtemp(prefix="probe-", dir=args.tmp)
    try:
        for fname, text in files.items():
            if fname.startswith("DIR:"):
                path = os.path.join(d, fname[4:])
                if os.path.exists(path):
                    os.remove(path)
                os.mkdir(path)
            elif fname.startswith("FIFO:"):
                path = os.path.join(d, fname[5:])
                if os.path.exists(path):
                    os.remove(path)
                os.mkfifo(path)
            elif not os.path.isdir(os.path.join(d, fname)) and not os.path.exists(
                    os.path.join(d, fname)):
                with open(os.path.join(d, fname), "w") as f:
                    f.write(text)
        env = dict(os.environ)
        if args.asan:
            env["ASAN_OPTIONS"] = "detect_leaks=1:exitcode=86:allocator_may_return_null=1"
            env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=86:print_stacktrace=1"

        def limit():
            if not args.asan:
                resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        try:
            p = subprocess.run([args.binary], cwd=d, capture_output=True, timeout=args.timeout,
                               env=env, preexec_fn=limit, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return name, "hang", ""
        out = p.stdout.decode(errors="replace")
        err = p.stderr.decode(errors="replace")
        if "Sanitizer" in err or p.returncode == 86:
            return name, "sanitizer", err[-600:]
        if p.returncode == 0:
            for fname in os.listdir(d):
                if fname.endswith(".mdp") and fname not in INPUTS and os.path.isfile(
                        os.path.join(d, fname)):
                    t = read(os.path.join(d, fname)).lower()
                    if "nan" in t or "inf" in t:
                        return name, "nonfinite", fname
            return name, "ok", ""
        if p.returncode == 1:
            tail = (out[-400:] + err[-400:])
            if "rror" not in tail.lower():
                return name, "silent", tail
            msg = out[out.lower().rfind("rror"):] + err
            if NAMES.search(msg):
                return name, "refused", msg.strip().split("\n")[-1][:160]
            return name, "vague", msg.strip()[-300:]
        return name, "crash", "status %d %s" % (p.returncode, err[-300:])
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--asan", action="store_true")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--tmp", default=None)
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    all_cases = cases()
    if args.limit:
        all_cases = all_cases[: args.limit]
    counts = {}
    faults = []
    with cf.ThreadPoolExecutor(args.jobs) as ex:
        for name, kind, info in ex.map(lambda c: run_case(args, c), all_cases):
            counts[kind] = counts.get(kind, 0) + 1
            if kind not in ("ok", "refused"):
                faults.append((name, kind, info))
    print("inputs:", len(all_cases))
    for k in sorted(counts):
        print("  %-10s %d" % (k, counts[k]))
    for f in faults:
        print("FAULT", f[1], f[0], "|", f[2].replace("\n", " ")[:300])
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
