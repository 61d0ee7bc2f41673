"""The report as text (report.txt, standard output) and as one
self-contained HTML page (index.html) with every figure embedded."""

import base64
import html
import os


class Report:
    """Sections of text lines and tables; the same content renders as
    plain text and as HTML."""

    def __init__(self):
        self.blocks = [{"title": None, "id": "head", "items": []}]
        self.alerts = []

    def section(self, title, ident=None, folded=False):
        """A new section; a folded one shows only its title on the page
        until it is opened (for the long lists a reader seldom needs)."""
        self.blocks.append({"title": title, "id": ident or _ident(title),
                            "items": [], "folded": folded})

    def alert(self, lines):
        """Lines the page shows first, highlighted, whatever section holds
        them in the text."""
        self.alerts += lines

    def add(self, text=""):
        items = self.blocks[-1]["items"]
        if items and items[-1][0] == "text":
            items[-1][1].append(text)
        else:
            items.append(("text", [text]))

    def table(self, ident, header, rows, widths=None):
        """header: column titles; rows: lists of strings, shown aligned."""
        self.blocks[-1]["items"].append(("table", ident, header, rows, widths))

    def figure(self, ident, filename, caption):
        for b in self.blocks:
            if b["id"] == ident:
                b["items"].append(("figure", filename, caption))
                return
        self.blocks[-1]["items"].append(("figure", filename, caption))

    def text(self):
        out = []
        for b in self.blocks:
            if b["title"]:
                out += ["", b["title"], "-" * len(b["title"])]
            for item in b["items"]:
                if item[0] == "text":
                    out += item[1]
                elif item[0] == "table":
                    out += _text_table(item[2], item[3])
        return "\n".join(out) + "\n"

    def html(self, directory, title):
        """The page; figures are read from directory and embedded."""
        parts = ["<!DOCTYPE html>", "<html lang=\"en\"><head>",
                 "<meta charset=\"utf-8\">",
                 "<title>%s</title>" % html.escape(title),
                 "<style>body{font-family:sans-serif;max-width:70em;"
                 "margin:1em auto;padding:0 1em}pre{background:#f6f6f6;"
                 "padding:.5em;white-space:pre-wrap;overflow-wrap:anywhere}"
                 ".alerts{background:#fff3cd;border-left:.4em solid #c0392b;"
                 "padding:.2em 1em;margin:1em 0}"
                 "details>summary{font-size:1.2em;font-weight:bold;"
                 "margin:1em 0;cursor:pointer}"
                 "table{border-collapse:collapse;"
                 "margin:.5em 0}td,th{border:1px solid #ccc;padding:2px 6px;"
                 "text-align:right;font-family:monospace}th{background:#eee}"
                 "td:first-child{text-align:left}img{max-width:100%}"
                 "figure{margin:1em 0}</style>",
                 "</head><body>", "<h1>%s</h1>" % html.escape(title)]
        if self.alerts:
            parts.append("<div class=\"alerts\" id=\"alerts\" "
                         "role=\"alert\">%s</div>" % "".join(
                             "<p>%s</p>" % html.escape(a.strip())
                             for a in self.alerts))
        for b in self.blocks:
            folded = b.get("folded")
            parts.append("<section id=\"%s\">" % b["id"])
            if folded:
                parts.append("<details><summary>%s</summary>"
                             % html.escape(b["title"]))
            elif b["title"]:
                parts.append("<h2>%s</h2>" % html.escape(b["title"]))
            for item in b["items"]:
                if item[0] == "text":
                    body = "\n".join(item[1]).strip("\n")
                    if body.strip():
                        parts.append("<pre>%s</pre>" % html.escape(body))
                elif item[0] == "table":
                    parts.append(_html_table(item[1], item[2], item[3]))
                else:
                    parts.append(_html_figure(directory, item[1], item[2]))
            if folded:
                parts.append("</details>")
            parts.append("</section>")
        parts.append("</body></html>")
        return "\n".join(parts) + "\n"


def _ident(title):
    return "".join(c if c.isalnum() else "-" for c in title.lower()).strip("-")


def _text_table(header, rows):
    cols = [header] + rows
    w = [max(len(r[i]) for r in cols) for i in range(len(header))]
    fmt = lambda r: "  " + " ".join(  # noqa: E731
        (c.ljust(w[i]) if i == 0 else c.rjust(w[i])) for i, c in enumerate(r))
    return [fmt(header)] + [fmt(r) for r in rows]


def _html_table(ident, header, rows):
    out = ["<table id=\"%s\">" % ident, "<tr>" + "".join(
        "<th>%s</th>" % html.escape(h) for h in header) + "</tr>"]
    for r in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % html.escape(c) for c in r)
                   + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def _html_figure(directory, filename, caption):
    with open(os.path.join(directory, filename), "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    return ("<figure><img src=\"data:image/png;base64,%s\" alt=\"%s\">"
            "<figcaption>%s (%s)</figcaption></figure>"
            % (data, html.escape(caption), html.escape(caption),
               html.escape(filename)))
