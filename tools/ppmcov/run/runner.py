"""Finding the ppmcov program for the companion commands, and running it
as child processes that never outlive the command that started them."""

import contextlib
import glob
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ..io.chaindir import CONSOLE

# Ctrl-C, kill's default, and a closed terminal or ssh session.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
GRACE = 10.0  # seconds a stopped sampler has to end before it is killed
TAIL = 8192  # bytes of each output stream of a sampler kept in memory


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


# The directory that holds the ppmcov package: tools/ of the source tree
# (beside the commands), share/ppmcov/python of an installed tree.
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))


def find_sampler():
    """The sampler named by $PPMCOV; else bin/ppmcov beside the running
    command (an installed tree); else build/ppmcov of the source tree, the
    normal build; else the newest other build*/ppmcov that is not a
    checked build, or the newest checked one; else ppmcov on PATH.  None
    when there is none."""
    return os.environ.get("PPMCOV") or _beside("ppmcov") or _built() or \
        shutil.which("ppmcov")


def installed_sampler():
    """The sampler a cluster's nodes can be expected to have: the one named
    by $PPMCOV, else the installed one (beside the running command, else on
    PATH); None when there is none."""
    exe = os.environ.get("PPMCOV") or _beside("ppmcov") or \
        shutil.which("ppmcov")
    return exe and os.path.abspath(exe)


def companion(name):
    """The companion command NAME beside the running one (source or
    installed tree), else beside this package in the source tree, else on
    PATH, as an absolute path; None when there is none."""
    source = os.path.join(PACKAGE_PARENT, name)
    exe = _beside(name) or (source if _executable(source) else None) or \
        shutil.which(name)
    return exe and os.path.abspath(exe)


def _beside(name):
    here = os.path.dirname(os.path.realpath(sys.argv[0] or "."))
    path = os.path.join(here, name)
    return path if _executable(path) else None


def _built():
    root = PACKAGE_PARENT
    normal = os.path.normpath(os.path.join(root, "..", "build", "ppmcov"))
    if _executable(normal):
        return normal
    built = sorted((p for p in glob.glob(os.path.join(root, "..", "build*",
                                                      "ppmcov"))
                    if _executable(p)), key=os.path.getmtime, reverse=True)
    fast = [p for p in built if not is_checked(sampler_version(p))]
    return os.path.normpath((fast or built)[0]) if built else None


def sampler_version(exe):
    """The line that `EXE --version` prints ("ppmcov 0.2.0", with
    " (checked build)" for a checked build), or None when it prints none:
    not a ppmcov, or one that cannot be run.  It runs in an empty
    temporary directory, for a bounded time: a program given as the
    sampler may be a wrapper that ignores the argument and starts a run."""
    try:
        with tempfile.TemporaryDirectory(prefix="ppmcov-version-") as tmp:
            p = subprocess.Popen([exe, "--version"], cwd=tmp,
                                 stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL,
                                 start_new_session=True)
            try:
                out, _ = p.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.communicate()
                return None
    except OSError:
        return None
    line = out.decode("utf-8", "replace").strip()
    return line if p.returncode == 0 and line.startswith("ppmcov ") \
        and "\n" not in line else None


def is_checked(version):
    """Whether a version line names a checked build (the member lists
    checked after every move: slower, and the same results)."""
    return version is not None and version.endswith("(checked build)")


# ------------------------------------------------------ stop signals

class Stopped(BaseException):
    """A stop signal arrived; the exit status is 128 + its number.  Like
    KeyboardInterrupt it is no Exception, which code that catches every
    error would swallow."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def _raise_stopped(signum, frame):
    raise Stopped(signum)


@contextlib.contextmanager
def stop_signals(handler=_raise_stopped):
    """HANDLER for the stop signals inside the block (by default one that
    raises Stopped).  A signal that was ignored when the command started
    stays ignored: under nohup the user asked for the run to go on."""
    old = {s: signal.signal(s, handler) for s in STOP_SIGNALS
           if signal.getsignal(s) != signal.SIG_IGN}
    try:
        yield
    finally:
        for s, h in old.items():
            signal.signal(s, h)


# ------------------------------------------------------ one sampler

class RunError(Exception):
    pass


class Console:
    """A sampler's console file, written as its output arrives.  A failed
    write (a full disk) ends the copy, not the run; the cause is kept."""

    def __init__(self, path, append=False):
        self.path, self.error = path, None
        self.fd = os.open(path, os.O_WRONLY | os.O_CREAT |
                          (os.O_APPEND if append else os.O_TRUNC) |
                          os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)

    def write(self, data):
        try:
            while data and self.fd is not None:
                data = data[os.write(self.fd, data):]
        except OSError as e:
            self.error = e.strerror
            self.close()

    def close(self):
        if self.fd is not None:
            fd, self.fd = self.fd, None
            try:
                os.close(fd)
            except OSError as e:
                self.error = self.error or e.strerror


class Stream:
    """One output pipe of a sampler, copied into its console.  The last
    TAIL bytes stay in memory: they tell why a chain failed even when the
    console file could not be written."""

    def __init__(self, pipe, console):
        self.pipe, self.console, self.tail = pipe, console, b""
        os.set_blocking(pipe.fileno(), False)

    def read(self):
        """Copies what has arrived (up to 1 MB); closes the pipe at its
        end."""
        for _ in range(16):
            if self.pipe is None:
                return
            try:
                data = os.read(self.pipe.fileno(), 65536)
            except BlockingIOError:
                return
            if not data:
                self.close()
                return
            self.tail = (self.tail + data)[-TAIL:]
            self.console.write(data)

    def close(self):
        if self.pipe is not None:
            self.pipe.close()
            self.pipe = None

    def text(self):
        return self.tail.decode("utf-8", "replace")

    def lines(self, count):
        """The last COUNT lines that hold more than blanks."""
        lines = self.text().splitlines()
        if len(self.tail) == TAIL:
            lines = lines[1:]  # the first may be the end of a longer line
        return [l.rstrip() for l in lines if l.strip()][-count:]


class Sampler:
    """One run of the sampler in DIRECTORY; its standard output and error
    go into DIRECTORY/console.txt as they arrive (after what it holds, with
    APPEND: a run that continues an earlier one)."""

    def __init__(self, directory, append=False):
        self.dir, self.append = directory, append
        self.proc = self.console = None
        self.streams = {}
        self.started = self.ended = self.rc = None
        self.stopped = False  # ended by stop_all()

    def start(self, exe, keep_fds=()):
        path = os.path.join(self.dir, CONSOLE)
        try:
            self.console = Console(path, self.append)
        except OSError as e:
            raise RunError("cannot write %s: %s" % (path, e.strerror))
        try:
            # A session of its own: Ctrl-C and a hang-up of the terminal
            # reach only the runner, which stops every sampler itself.
            self.proc = subprocess.Popen(
                [exe], cwd=self.dir, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                start_new_session=True, pass_fds=keep_fds)
        except OSError as e:
            self.console.close()
            raise RunError("cannot run %s: %s" % (exe, e.strerror))
        self.streams = {"stdout": Stream(self.proc.stdout, self.console),
                        "stderr": Stream(self.proc.stderr, self.console)}
        self.started = time.time()

    def running(self):
        """True while the process lives; reaps it and takes its last output
        once it has ended."""
        if self.proc is None or self.rc is not None:
            return False
        rc = self.proc.poll()
        if rc is None:
            return True
        self._finish(rc)
        return False

    def wait(self):
        if self.proc is not None and self.rc is None:
            self._finish(self.proc.wait())

    def _finish(self, rc):
        self.rc, self.ended = rc, time.time()
        for s in self.streams.values():
            s.read()
            s.close()
        self.console.close()

    def signal(self, signum):
        """SIGNUM to the sampler's process group, which holds whatever a
        wrapper script given as the sampler started, too."""
        if self.running():
            try:
                os.killpg(self.proc.pid, signum)
            except ProcessLookupError:
                pass

    def lines(self, stream, count):
        return self.streams[stream].lines(count) if self.streams else []


# ------------------------------------------------------ many samplers

def pump(samplers, timeout):
    """Copies the samplers' output for TIMEOUT seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        poller, streams = select.poll(), {}
        for s in samplers:
            for st in s.streams.values():
                if st.pipe is not None:
                    poller.register(st.pipe.fileno(), select.POLLIN)
                    streams[st.pipe.fileno()] = st
        if not streams:
            time.sleep(max(0.0, end - time.monotonic()))
            return
        for fd, _ in poller.poll(max(0.0, end - time.monotonic()) * 1000):
            streams[fd].read()


def stop_all(samplers, signums):
    """Ends every sampler still running: SIGTERM, then SIGKILL to those
    left after GRACE seconds or as soon as a further stop signal joins
    SIGNUMS (a second Ctrl-C).  Signals only cut the wait short: the
    handlers that fill SIGNUMS raise nothing, so no sampler outlives it."""
    live = [s for s in samplers if s.running()]
    seen = len(signums)
    for s in live:
        s.stopped = True
        s.signal(signal.SIGTERM)
    deadline = time.monotonic() + GRACE
    while live and len(signums) == seen and time.monotonic() < deadline:
        pump(live, 0.1)
        live = [s for s in live if s.running()]
    for s in live:
        s.signal(signal.SIGKILL)
    for s in live:
        s.wait()


def run_all(samplers, exe, jobs, show, keep_fds=()):
    """Runs at most JOBS of SAMPLERS at once until all have ended, calling
    SHOW() between steps.  A stop signal ends them all and raises Stopped;
    an error of the runner's own ends them all, too."""
    signums = []
    with stop_signals(lambda signum, frame: signums.append(signum)):
        try:
            pending = list(samplers)
            while not signums:
                running = [s for s in samplers if s.running()]
                while pending and len(running) < jobs:
                    s = pending.pop(0)
                    s.start(exe, keep_fds)
                    running.append(s)
                show()
                if not running:
                    break
                pump(running, 0.5)
        finally:
            stop_all(samplers, signums)
    if signums:
        raise Stopped(signums[0])
