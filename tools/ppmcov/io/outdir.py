"""Writing a set of files into a working directory without losing a file
of the user's.

Everything is decided for the whole set before anything is written: the
directory must be one (or be creatable), no file of the set may be a
symbolic link, something other than a regular file or one of the inputs,
and existing files are replaced only when the caller says so.  Each file
is then written to a temporary file in the directory and renamed into
place, so a file of the set is either the old one or the whole new one.
"""

import os
import re
import stat

# Entries that show the results of a run in a directory: the chains of
# ppmcov-chains, its Slurm script, a summary, and the trace files of a
# run made in the directory itself.
_RESULTS = re.compile(r"chain-[0-9]+|chains\.slurm|summary\.slurm|summary|"
                      r"par\.mdp|member\.mdp|pj\.mdp")


class OutputError(Exception):
    pass


def _lstat(path):
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None
    except NotADirectoryError:
        raise OutputError("%s: a part of the path is a file, not a directory"
                          % path)
    except OSError as e:
        raise OutputError("%s: %s" % (path, e.strerror))


def check_directory(path):
    """Whether PATH exists; refuses a path that cannot be a working
    directory."""
    st = _lstat(path)
    if st is None:
        return False
    if stat.S_ISLNK(st.st_mode):
        if not os.path.exists(path):
            raise OutputError("%s: a symbolic link to %s, which does not "
                              "exist" % (path, os.readlink(path)))
        st = os.stat(path)
    if not stat.S_ISDIR(st.st_mode):
        raise OutputError("%s exists and is not a directory" % path)
    if not os.access(path, os.W_OK | os.X_OK):
        raise OutputError("%s: cannot write into the directory: permission "
                          "denied" % path)
    if not os.access(path, os.R_OK):
        raise OutputError("%s: cannot read the directory: permission denied"
                          % path)
    return True


def run_results(directory):
    """The entries of DIRECTORY that hold the results of a run, sorted."""
    return sorted(e for e in os.listdir(directory) if _RESULTS.fullmatch(e))


def _same_file(path, inputs):
    for src in inputs:
        try:
            if os.path.samefile(path, src):
                return src
        except OSError:
            pass
    return None


def existing(directory, names, inputs):
    """The names of the set that exist in DIRECTORY.  Refuses a name that
    is a symbolic link (writing through it would change a file elsewhere),
    not a regular file, or one of the input files."""
    found = []
    for name in names:
        path = os.path.join(directory, name)
        st = _lstat(path)
        if st is None:
            continue
        if stat.S_ISLNK(st.st_mode):
            raise OutputError("%s is a symbolic link (to %s); the files of a "
                              "working directory are not written through "
                              "links: remove it first"
                              % (path, os.readlink(path)))
        if not stat.S_ISREG(st.st_mode):
            raise OutputError("%s exists and is not a regular file" % path)
        src = _same_file(path, inputs)
        if src is not None:
            raise OutputError("%s is the input %s itself: writing the "
                              "directory would replace it; give another "
                              "directory" % (path, src))
        found.append(name)
    return found


def _write_temporary(directory, name, text):
    """A new file beside NAME holding TEXT; its path."""
    for k in range(100):
        tmp = os.path.join(directory, ".%s.%d.%d.tmp" % (name, os.getpid(), k))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
    else:
        raise OutputError("%s: cannot make a temporary file" % directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        os.unlink(tmp)
        raise
    return tmp


def write_set(directory, files, remove=()):
    """Writes FILES (name -> text) into DIRECTORY, made if missing, each
    through a temporary file renamed into place; then removes the names in
    REMOVE.  The caller has checked the set."""
    try:
        os.makedirs(directory, exist_ok=True)
    except NotADirectoryError:
        raise OutputError("%s: a part of the path is a file, not a directory"
                          % directory)
    except OSError as e:
        raise OutputError("%s: cannot make the directory: %s"
                          % (directory, e.strerror))
    done = {}
    try:
        for name, text in files.items():
            done[name] = _write_temporary(directory, name, text)
        for name, tmp in list(done.items()):
            os.replace(tmp, os.path.join(directory, name))
            del done[name]
        for name in remove:
            os.unlink(os.path.join(directory, name))
    except OSError as e:
        raise OutputError("%s: cannot write into the directory: %s"
                          % (directory, e.strerror))
    finally:
        for tmp in done.values():
            try:
                os.unlink(tmp)
            except OSError:
                pass
