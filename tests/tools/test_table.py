"""The data-table reader on the layouts that R, pandas and spreadsheets
write."""

import unittest

import common  # noqa: F401
from ppmcov_summary import table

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
]

# (text, part of the message)
BAD = [
    ("", "empty file"),
    ("a,b\n", "no data"),
    ("a,b\n1,2\n3\n", "line 3 holds 1 fields, the header 2"),
    ("a,a\n1,2\n", "distinct, non-empty name"),
    ('a b\n"1 2\n', "No closing quotation"),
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


if __name__ == "__main__":
    unittest.main()
