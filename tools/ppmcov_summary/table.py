"""Reading a data table with a header row: comma-, tab- or
whitespace-separated, as R's write.csv / write.table and pandas' to_csv
write them (quoted fields, a column of row names).  Values stay strings;
the caller decides what each column means."""

import csv
import io
import shlex

# Spellings of a missing value in the files that R, pandas and
# spreadsheets write.
MISSING = frozenset(["", "NA", "NaN", "nan", "N/A", "NULL", "null"])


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


def _split_lines(text, sep):
    """(fields, first line number) of every record that is not blank."""
    if sep is None:
        out = []
        for k, line in enumerate(text.splitlines(), start=1):
            if line.strip():
                try:
                    out.append((shlex.split(line, posix=True), k))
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


def read_table(path):
    """The table in PATH; raises TableError with the file and line named."""
    try:
        with open(path, "r", encoding="utf-8-sig", newline="") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise TableError("%s: cannot read: %s" % (path, e))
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
    return Table(path, names, rows, lines)


def is_missing(value):
    return value.strip() in MISSING


def to_number(value):
    """float of a field, or None when it is not a number."""
    try:
        v = float(value)
    except ValueError:
        return None
    return v if v == v and abs(v) != float("inf") else None
