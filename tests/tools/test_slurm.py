"""ppmcov-chains --slurm --submit on a real single-node Slurm, started here
with its configuration in a temporary directory and stopped by its process
ids: the chains come out byte-identical to a local run, each with the
scheduler's log in its directory, and the summary job runs after them."""

import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

import common

DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo")
REQUIRED = os.environ.get("PPMCOV_REQUIRE_SLURM") == "1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def missing():
    return [d for d in DAEMONS if shutil.which(d) is None and
            not os.path.exists(os.path.join("/usr/sbin", d))]


def tool(name):
    return shutil.which(name) or os.path.join("/usr/sbin", name)


CONF = """ClusterName=ppmcov-test
SlurmctldHost=localhost
SlurmctldPort={ctld}
SlurmdPort={d}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={top}/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation={top}/state
SlurmdSpoolDir={top}/spool
SlurmctldPidFile={top}/slurmctld.pid
SlurmdPidFile={top}/slurmd.pid
SlurmctldLogFile={top}/slurmctld.log
SlurmdLogFile={top}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
NodeName=localhost CPUs={cpus} RealMemory=2000 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
"""


class Cluster:
    """munged, slurmctld and slurmd for this test only."""

    def __init__(self, top):
        self.top = top
        for sub in ("munge", "state", "spool"):
            os.mkdir(os.path.join(top, sub), 0o700)
        key = os.path.join(top, "munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        self.conf = common.write(os.path.join(top, "slurm.conf"), CONF.format(
            top=top, ctld=free_port(), d=free_port(),
            cpus=min(os.cpu_count() or 1, 4)))
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.pids = []
        m = os.path.join(top, "munge")
        self.start([tool("munged"), "--force", "--key-file=" + key,
                    "--socket=" + os.path.join(m, "socket"),
                    "--pid-file=" + os.path.join(m, "pid"),
                    "--log-file=" + os.path.join(m, "log"),
                    "--seed-file=" + os.path.join(m, "seed")],
                   os.path.join(m, "pid"))
        self.start([tool("slurmctld"), "-i"],
                   os.path.join(top, "slurmctld.pid"))
        self.start([tool("slurmd"), "-N", "localhost"],
                   os.path.join(top, "slurmd.pid"))
        self.wait(lambda: "idle" in self.run("sinfo", "-h", "-o", "%T"), 60,
                  "the node to come up")

    def start(self, cmd, pidfile):
        r = subprocess.run(cmd, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("%s failed: %s%s" % (cmd[0], r.stdout,
                                                      self.logs()))
        self.wait(lambda: os.path.exists(pidfile) and
                  open(pidfile).read().strip(), 30, "%s's pid" % cmd[0])
        with open(pidfile) as f:
            self.pids.append(int(f.read()))

    def run(self, *cmd):
        r = subprocess.run([tool(cmd[0])] + list(cmd[1:]), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=60)
        return r.stdout

    def wait(self, ready, seconds, what):
        end = time.monotonic() + seconds
        while not ready():
            if time.monotonic() > end:
                raise AssertionError("waited %d s for %s%s" % (
                    seconds, what, self.logs()))
            time.sleep(0.5)

    def logs(self):
        text = ""
        for name in ("slurmctld.log", "slurmd.log", "munge/log"):
            path = os.path.join(self.top, name)
            if os.path.exists(path):
                with open(path) as f:
                    text += "\n--- %s:\n%s" % (name, f.read()[-2000:])
        return text

    def stop(self):
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            end = time.monotonic() + 30
            while time.monotonic() < end:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.2)
            else:
                os.kill(pid, signal.SIGKILL)


def sampler_files(chain):
    files = {}
    for f in sorted(os.listdir(chain)):
        if f.endswith(".mdp"):
            with open(os.path.join(chain, f), "rb") as g:
                files[f] = g.read()
    return files


@unittest.skipIf(common.sampler() is None, "ppmcov binary not built")
class SlurmTest(unittest.TestCase):

    def setUp(self):
        absent = missing()
        if absent:
            message = ("Slurm is not installed (%s missing; "
                       "scripts/install-deps.sh --with-extras slurm-wlm "
                       "munge)" % ", ".join(absent))
            if REQUIRED:
                self.fail(message)
            self.skipTest(message)
        if os.geteuid() != 0:
            message = "a single-node Slurm needs root to start slurmd"
            if REQUIRED:
                self.fail(message)
            self.skipTest(message)

    def test_chains_and_summary_run_as_jobs(self):
        top = common.scratch(self)
        os.mkdir(os.path.join(top, "slurm"))
        cluster = Cluster(os.path.join(top, "slurm"))
        self.addCleanup(cluster.stop)
        rows = "".join("%g\n" % v for v in (1, 2, 4, 8, 3, 9, 2.5, 7))
        runs = {}
        for name in ("local", "cluster"):
            d = os.path.join(top, name)
            os.mkdir(d)
            common.write(os.path.join(d, "t.csv"), "y\n" + rows)
            rc, _, err = common.command(
                "ppmcov-prepare", os.path.join(d, "t.csv"), "-o", d,
                "--response", "y", "--iterations", "300")
            self.assertEqual(rc, 0, err)
            runs[name] = d
        rc, _, err = common.command("ppmcov-chains", runs["local"],
                                    "--chains", 2, "--no-summary")
        self.assertEqual(rc, 0, err)
        sampler = os.path.abspath(common.sampler())
        rc, out, err = common.command(
            "ppmcov-chains", runs["cluster"], "--chains", 2, "--slurm",
            "--submit", "--time", "5", "--mem", "500M", "--no-plots",
            "--ppmcov", sampler, env=dict(cluster.env, MPLBACKEND="Agg"))
        self.assertEqual(rc, 0, err + cluster.logs())
        self.assertEqual(err, "")
        self.assertRegex(out, r"submitted the chains as job \d+, the summary "
                              r"as job \d+ \(after all chains succeed\)")
        cluster.wait(lambda: not cluster.run("squeue", "-h").strip(), 240,
                     "the jobs to end")
        c = runs["cluster"]
        for i in (1, 2):
            chain = "chain-%d" % i
            self.assertEqual(
                sampler_files(os.path.join(c, chain)),
                sampler_files(os.path.join(runs["local"], chain)), chain)
            self.assertTrue(os.path.exists(os.path.join(c, chain,
                                                        "slurm.out")))
        self.assertFalse([f for f in os.listdir(c) if f.startswith("slurm")])
        with open(os.path.join(c, "chain-1", "slurm-summary.out")) as f:
            log = f.read()
        self.assertNotIn("Traceback", log)
        self.assertTrue(os.path.exists(os.path.join(
            c, "chain-1", "summary", "report.txt")), log)


if __name__ == "__main__":
    unittest.main()
