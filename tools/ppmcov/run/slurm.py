"""The chains of a working directory on a cluster with the Slurm
scheduler: the job-array script of the chains, the summary job's script,
and their submission, the summary to start when every chain succeeded;
the option values in the scheduler's syntax."""

import argparse
import os
import re
import shutil
import subprocess

from ..io.chaindir import (CONSOLE, SCRIPT, SCRIPT_HEADS, SLURM_LOG,
                           SUMMARY_LOG, SUMMARY_SCRIPT, ChainsError,
                           write_file)


def slurm_scripts(directory, dirs, exe, resources, summary):
    """Writes the job-array script of the chains and, given SUMMARY (the
    ppmcov-summary command line, a list), the summary job's script; returns
    their paths.  RESOURCES: the #SBATCH options asked for, as (option,
    value) pairs."""
    top = os.path.abspath(directory)
    asked = "".join("#SBATCH --%s=%s\n" % (k, v) for k, v in resources
                    if v is not None)
    write_file(directory, SCRIPT, SCRIPT_HEADS[SCRIPT] +
               "#SBATCH --array=1-%d\n"
               "#SBATCH --ntasks=1\n"
               "#SBATCH --output=%s\n%s"
               "# One chain per array task, in its own directory.\n"
               "cd %s/chain-\"$SLURM_ARRAY_TASK_ID\" && exec %s > %s 2>&1\n"
               % (len(dirs), _quote(os.path.join(top, "chain-%a", SLURM_LOG)),
                  asked, _quote(top), _quote(exe), CONSOLE))
    paths = [os.path.join(directory, SCRIPT)]
    if summary is not None:
        # The summary needs one processor, whatever a chain needs.
        kept = "".join("#SBATCH --%s=%s\n" % (k, v) for k, v in resources
                       if v is not None and k != "cpus-per-task")
        write_file(directory, SUMMARY_SCRIPT, SCRIPT_HEADS[SUMMARY_SCRIPT] +
                   "#SBATCH --ntasks=1\n"
                   "#SBATCH --output=%s\n%s"
                   "# Submit it to wait for the chains' job array, as in\n"
                   "#   sbatch --dependency=afterok:JOBID %s\n"
                   "exec %s\n"
                   % (_quote(os.path.join(os.path.abspath(dirs[0][0]),
                                          SUMMARY_LOG)),
                      kept, SUMMARY_SCRIPT,
                      " ".join(_quote(w) for w in summary)))
        paths.append(os.path.join(directory, SUMMARY_SCRIPT))
    return paths


def submit(paths):
    """Submits the chains' job array and, when there is one, the summary
    job that waits for it to succeed; returns their job ids."""
    sbatch = shutil.which("sbatch")
    if sbatch is None:
        raise ChainsError("--submit needs the scheduler's sbatch command, "
                          "which is not on PATH; the scripts are written: "
                          "submit them on the cluster")
    ids = []
    for path in paths:
        cmd = [sbatch, "--parsable"] + (
            ["--dependency=afterok:%s" % ids[0]] if ids else []) + [path]
        r = subprocess.run(cmd, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise ChainsError("sbatch %s failed (exit status %d): %s" % (
                path, r.returncode, " ".join(r.stderr.split()) or
                "no message"))
        # --parsable prints "id" or "id;cluster".
        ids.append(r.stdout.strip().split(";")[0])
    return ids


def on_cluster(a, out, err, dirs, exe, summary, from_build):
    """Writes (and with --submit submits) the scheduler's scripts; the
    exit status."""
    if from_build:
        err.write("ppmcov-chains: warning: the job script runs %s, a build "
                  "of the source tree, which must be at that path on every "
                  "node (install ppmcov with cmake --install, or give "
                  "--ppmcov)\n" % exe)
    resources = [("time", a.time), ("mem", a.mem),
                 ("cpus-per-task", a.cpus_per_task)]
    command = summary and [summary] + [os.path.abspath(d) for d, _ in dirs] + \
        (["--no-plots"] if a.no_plots else [])
    paths = slurm_scripts(a.dir, dirs, exe, resources, command)
    out.write("wrote %s\n" % ", ".join(paths))
    if not a.submit:
        if len(paths) == 1:
            out.write("submit it with  sbatch %s\n" % paths[0])
        else:
            out.write("submit them with  sbatch %s  and then  sbatch "
                      "--dependency=afterok:JOBID %s  (JOBID: the number "
                      "the first sbatch prints), or run this again with "
                      "--submit\n" % tuple(paths))
        return 0
    try:
        ids = submit(paths)
    except ChainsError as e:
        err.write("ppmcov-chains: %s\n" % e)
        return 1
    out.write("submitted the chains as job %s%s\n" % (
        ids[0], ", the summary as job %s (after all chains succeed)" % ids[1]
        if len(ids) > 1 else ""))
    return 0


def _quote(s):
    return "'" + s.replace("'", "'\\''") + "'" if re.search(r"[^\w@%+=:,./-]", s) \
        else s


def _slurm_value(pattern, what):
    """An argument type: a value of the scheduler's syntax PATTERN."""
    def check(text):
        if not re.fullmatch(pattern, text):
            raise argparse.ArgumentTypeError(
                "'%s' is no %s the scheduler reads (%s)" % ((text,) + what))
        return text
    return check


slurm_time = _slurm_value(r"(\d+-)?\d+(:\d+){0,2}", (
    "time limit", "minutes, M:SS, H:MM:SS, D-H, D-H:MM or D-H:MM:SS"))
slurm_mem = _slurm_value(r"\d+[KMGT]?", (
    "memory size", "a whole number of megabytes, or with the unit K, M, G "
    "or T"))
