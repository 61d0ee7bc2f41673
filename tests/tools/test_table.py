"""The data-table reader on the layouts that R, pandas and spreadsheets
write."""

import contextlib
import os
import signal
import unittest

import common
from common import write
from ppmcov.io import table

NAMES = ["a", "b"]
ROWS = [["1.5", "x y"], ["2", "z"]]

# (what writes it, text, expected names, expected rows)
CASES = [
    ("R write.csv, row names", '"","a","b"\n"1",1.5,"x y"\n"2",2,"z"\n',
     NAMES, ROWS),
    ("pandas to_csv, index", ',a,b\n0,1.5,x y\n1,2,z\n', NAMES, ROWS),
    ("plain CSV, CRLF, BOM", '\ufeffa,b\r\n1.5,x y\r\n2,z\r\n', NAMES, ROWS),
    ("tab-separated", 'a\tb\n1.5\tx y\n2\tz\n', NAMES, ROWS),
    ("R write.table: blanks, quotes, header without row-name field",
     '"a" "b"\n"1" 1.5 "x y"\n"2" 2 "z"\n', NAMES, ROWS),
    ("blanks, aligned columns", '  a    b\n 1.5  "x y"\n  2    z\n', NAMES, ROWS),
    ("quoted comma, doubled quote", 'a,b\n"1,5","say ""hi"""\n',
     NAMES, [["1,5", 'say "hi"']]),
    ("quoted line break, blank lines", 'a,b\n\n1.5,"x\ny"\n\n2,z\n',
     NAMES, [["1.5", "x\ny"], ["2", "z"]]),
    ("missing values kept as written", 'a,b\nNA,\n,NaN\n',
     NAMES, [["NA", ""], ["", "NaN"]]),
    ("blanks: backslashes kept, R's escaped quote",
     'a b\nlv\\1 "x\\y z"\nC:\\t "say \\"hi\\""\n',
     NAMES, [["lv\\1", "x\\y z"], ["C:\\t", 'say "hi"']]),
    ("blanks: doubled quote, empty quoted field, apostrophe",
     'a b\n"say ""hi""" ""\nO\'Brien x\n',
     NAMES, [['say "hi"', ""], ["O'Brien", "x"]]),
]

# (text, part of the message)
BAD = [
    ("", "empty file"),
    ("a,b\n", "no data"),
    ("a,b\n1,2\n3\n", "line 3 holds 1 fields, the header 2"),
    ("a,a\n1,2\n", "distinct, non-empty name"),
    ('a b\n"1 2\n', "No closing quotation"),
    ("a,b\n1,x\x00y\n", "row 1 (line 2), column 'b': the field holds a NUL "
                         "character"),
    ("a\tb\x00\n1\t2\n", "the header row: the name of column 2 holds a NUL "
                          "character"),
]


class TableTest(unittest.TestCase):

    def test_layouts(self):
        for what, text, names, rows in CASES:
            with self.subTest(what):
                t = table.parse_table_text(text, "t.csv")
                self.assertEqual(t.names, names)
                self.assertEqual(t.rows, rows)

    def test_line_numbers_follow_the_file(self):
        t = table.parse_table_text('a,b\n\n1,"x\ny"\n2,z\n')
        self.assertEqual(t.lines, [3, 5])

    def test_refused(self):
        for text, msg in BAD:
            with self.subTest(text=text):
                with self.assertRaises(table.TableError) as e:
                    table.parse_table_text(text, "t.csv")
                self.assertIn("t.csv", str(e.exception))
                self.assertIn(msg, str(e.exception))

    def test_missing_and_numbers(self):
        self.assertTrue(all(table.is_missing(v)
                            for v in ["", " ", "NA", "NaN", "nan", "NULL"]))
        self.assertFalse(table.is_missing("0"))
        self.assertEqual([table.to_number(v) for v in
                          ["1e3", " -2.5", "inf", "nan", "1,5", "TRUE"]],
                         [1000.0, -2.5, None, None, None, None])

    def test_strict_numbers(self):
        # Python's float() reads all of these; no table means them as
        # numbers.
        not_numbers = ["1_000", "\u0661\u0662", "\uff11", "infinity", "1e",
                       ".", "+", "0x10", "1e400", "1 2"]
        self.assertEqual([table.to_number(v) for v in not_numbers],
                         [None] * len(not_numbers))
        self.assertEqual([table.to_number(v) for v in
                          ["007", "-.5", "5.", "+1E-2"]],
                         [7.0, -0.5, 5.0, 0.01])
        # Option values may name the infinities and NaN, to be refused
        # with their option.
        got = [table.to_number(v, finite=False)
               for v in ["inf", "-Inf", "1e400", "1_0"]]
        self.assertEqual(got[:3], [float("inf"), -float("inf"), float("inf")])
        self.assertIsNone(got[3])
        self.assertTrue(table.to_number("NaN", finite=False) != 0)


@contextlib.contextmanager
def deadline(seconds):
    """A read that blocks raises TimeoutError instead of hanging the
    suite."""
    def expired(signum, frame):
        raise TimeoutError("still reading after %d s" % seconds)
    old = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


class NotATableTest(unittest.TestCase):
    """Files that are not regular files are refused before they are read,
    and a file beyond the size bound is not read.  (A device is tried by
    the command's tests, under a memory limit.)"""

    def test_refused_files(self):
        d = common.scratch(self)
        fifo = os.path.join(d, "pipe.csv")
        os.mkfifo(fifo)
        big = write(os.path.join(d, "big.csv"), "a\n" + "1\n" * 2 ** 19)
        cases = [(fifo, None, "pipe.csv: is a named pipe, not a file holding "
                              "a table"),
                 (d, None, "%s: is a directory, not a file holding a table"
                  % d),
                 (os.path.join(d, "none.csv"), None, "none.csv: cannot read: "
                  "No such file or directory"),
                 (big, 2 ** 20, "big.csv: larger than 1 MB; a table this "
                                "large is not read")]
        for path, limit, msg in cases:
            with self.subTest(path):
                with deadline(5), self.assertRaises(table.TableError) as e:
                    if limit is None:
                        table.read_table(path)
                    else:
                        table.read_bytes(path, limit)
                self.assertTrue(str(e.exception).endswith(msg), e.exception)


if __name__ == "__main__":
    unittest.main()
