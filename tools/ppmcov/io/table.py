"""Reading a data table with a header row: comma-, tab- or
whitespace-separated, as R's write.csv / write.table and pandas' to_csv
write them (quoted fields, a column of row names).  Values stay strings;
the caller decides what each column means."""

import csv
import io
import math
import os
import re
import stat

# Spellings of a missing value in the files that R, pandas and
# spreadsheets write.
MISSING = frozenset(["", "NA", "NaN", "nan", "N/A", "NULL", "null"])


# A table larger than this is refused: its rows are held in memory as
# strings, many times its size, and a model of that many observations is
# far beyond what the sampler runs in reasonable time.
MAX_BYTES = 256 * 1024 * 1024

# A number as a person or a program writes it in a table: ASCII digits,
# an optional sign, decimal point and exponent.  Python's own float()
# also takes "1_000", digits of other scripts and words like "infinity",
# which no table writer means as numbers.
_NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_NOT_FINITE = re.compile(r"[+-]?(?:inf|infinity|nan)\Z", re.IGNORECASE)


class TableError(Exception):
    pass


class Table:
    """names: column names; rows: lists of strings, one per data row;
    lines: the line of the file each row started on (1-based)."""

    def __init__(self, path, names, rows, lines):
        self.path, self.names, self.rows, self.lines = path, names, rows, lines

    def index(self, name):
        try:
            return self.names.index(name)
        except ValueError:
            raise TableError("%s: no column named '%s' (the columns are: %s)"
                             % (self.path, name, ", ".join(self.names)))

    def column(self, name):
        j = self.index(name)
        return [r[j] for r in self.rows]


def _separator(header):
    if "\t" in header:
        return "\t"
    if "," in header:
        return ","
    return None


def _blank_fields(line):
    """The fields of a blank-separated line.  A field that starts with a
    double quote runs to the closing quote and may hold blanks; inside it
    \\" and "" stand for a quote (R's write.table writes the first, a
    spreadsheet the second).  Every other character, a backslash too, is
    kept as it stands."""
    fields, i, n = [], 0, len(line)
    while True:
        while i < n and line[i].isspace():
            i += 1
        if i == n:
            return fields
        field = []
        if line[i] == '"':
            i += 1
            while True:
                if i == n:
                    raise ValueError("No closing quotation")
                pair = line[i:i + 2]
                if pair in ('\\"', '""'):
                    field.append('"')
                    i += 2
                elif line[i] == '"':
                    i += 1
                    break
                else:
                    field.append(line[i])
                    i += 1
        while i < n and not line[i].isspace():
            field.append(line[i])
            i += 1
        fields.append("".join(field))


def _split_lines(text, sep):
    """(fields, first line number) of every record that is not blank."""
    if sep is None:
        out = []
        for k, line in enumerate(text.splitlines(), start=1):
            if line.strip():
                try:
                    out.append((_blank_fields(line), k))
                except ValueError as e:
                    raise TableError("line %d: %s" % (k, e))
        return out
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=sep)
    out = []
    start = 1
    try:
        for fields in reader:
            # A quoted field may span several lines; the reader's line
            # count tells where the next record starts.
            if any(f.strip() for f in fields):
                out.append(([f.strip() for f in fields], start))
            start = reader.line_num + 1
    except csv.Error as e:
        raise TableError("line %d: %s" % (reader.line_num, e))
    return out


_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a named pipe"),
          (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def _file_kind(mode):
    return next((what for test, what in _KINDS if test(mode)),
                "not a regular file")


def read_bytes(path, limit=MAX_BYTES):
    """The bytes of the regular file PATH, at most LIMIT of them.  The file
    is opened without blocking and looked at before it is read, so a named
    pipe or a device is refused at once instead of waiting for a writer or
    reading without end."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise TableError("%s: cannot read: %s" % (path, e.strerror))
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        raise TableError("%s: is %s, not a file holding a table"
                         % (path, _file_kind(mode)))
    with os.fdopen(fd, "rb") as f:
        try:
            data = f.read(limit + 1)
        except OSError as e:
            raise TableError("%s: cannot read: %s" % (path, e.strerror))
    if len(data) > limit:
        raise TableError("%s: larger than %d MB; a table this large is not "
                         "read" % (path, limit // (1024 * 1024)))
    return data


def read_table(path):
    """The table in PATH; raises TableError with the file and line named."""
    try:
        text = read_bytes(path).decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise TableError("%s: cannot read: not UTF-8 text (byte %d)"
                         % (path, e.start))
    return parse_table_text(text, path)


def parse_table_text(text, path="<table>"):
    if text.startswith("\ufeff"):
        text = text[1:]      # byte-order mark of spreadsheet exports
    first = next((l for l in text.splitlines() if l.strip()), None)
    if first is None:
        raise TableError("%s: empty file" % path)
    sep = _separator(first)
    try:
        records = _split_lines(text, sep)
    except TableError as e:
        raise TableError("%s: %s" % (path, e))
    names, _ = records[0]
    body = records[1:]
    if not body:
        raise TableError("%s: a header row but no data" % path)
    width = len(body[0][0])
    # Row names: R's write.table leaves their header out, write.csv and
    # pandas give them an empty name.
    if len(names) == width - 1:
        names = [""] + names
    if names and names[0] in ("", "Unnamed: 0") and width == len(names):
        drop = 1
    else:
        drop = 0
    names = names[drop:]
    if len(set(names)) != len(names) or "" in names:
        raise TableError("%s: the header row needs a distinct, non-empty "
                         "name for every column" % path)
    rows, lines = [], []
    for fields, line in body:
        if len(fields) != len(names) + drop:
            raise TableError("%s: line %d holds %d fields, the header %d"
                             % (path, line, len(fields) - drop, len(names)))
        rows.append(fields[drop:])
        lines.append(line)
    if "\0" in text:
        _refuse_nul(path, names, rows, lines)
    return Table(path, names, rows, lines)


def _refuse_nul(path, names, rows, lines):
    """A NUL character ends a string in most programs that would read the
    field after this one; it is refused where it stands."""
    bad = [j for j, name in enumerate(names) if "\0" in name]
    if bad:
        raise TableError("%s: the header row: the name of column %d holds a "
                         "NUL character" % (path, bad[0] + 1))
    for r, (row, line) in enumerate(zip(rows, lines)):
        bad = [j for j, v in enumerate(row) if "\0" in v]
        if bad:
            raise TableError("%s: row %d (line %d), column '%s': the field "
                             "holds a NUL character"
                             % (path, r + 1, line, names[bad[0]]))


def is_missing(value):
    return value.strip() in MISSING


def to_number(value, finite=True):
    """float of a field, or None when it is not a finite number.  With
    finite=False the words inf and nan (any case, signed) and numbers
    beyond the range of double are read too, as infinities and NaN, so
    that the caller can say what is wrong with them."""
    text = value.strip()
    if _NUMBER.match(text) or (not finite and _NOT_FINITE.match(text)):
        v = float(text)
        return v if not finite or math.isfinite(v) else None
    return None
