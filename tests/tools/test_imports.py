"""The import graph of the ppmcov package: no module imports itself through
others, and each folder imports only itself and the folders below it.
Every import statement counts, those inside functions too."""

import ast
import os
import unittest

import common

PACKAGE = os.path.join(common.TOOLS, "ppmcov")
# Top first: a module may import modules of its own folder and of the
# folders after its own.
LAYERS = ["", "commands", "run", "report", "analysis", "io", "settings"]


def module_name(path):
    rel = os.path.relpath(path, common.TOOLS)[:-len(".py")].split(os.sep)
    return ".".join(rel[:-1] if rel[-1] == "__init__" else rel)


def modules():
    """Module name -> (path, whether it is a package's __init__)."""
    found = {}
    for top, _, files in os.walk(PACKAGE):
        for f in files:
            if f.endswith(".py"):
                path = os.path.join(top, f)
                found[module_name(path)] = (path, f == "__init__.py")
    return found


def imports(name, path, is_package, known):
    """The modules of the package that module NAME imports."""
    package = name if is_package else name.rpartition(".")[0]
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    out = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            out.update(a.name for a in node.names if a.name in known)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                parts = package.split(".")
                up = parts[:len(parts) - node.level + 1]
                base = ".".join(up + ([node.module] if node.module else []))
            for a in node.names:
                full = base + "." + a.name
                if full in known:
                    out.add(full)
                elif base in known:
                    out.add(base)
    out.discard(name)
    return out


def graph():
    known = modules()
    return {name: imports(name, path, is_package, known)
            for name, (path, is_package) in known.items()}


def cycle(edges):
    """One import cycle as a list of modules, or None."""
    state = {}

    def visit(m, trail):
        state[m] = "open"
        for n in sorted(edges[m]):
            if state.get(n) == "open":
                return trail[trail.index(n):] + [n]
            if n not in state:
                found = visit(n, trail + [n])
                if found:
                    return found
        state[m] = "done"
        return None

    for m in sorted(edges):
        if m not in state:
            found = visit(m, [m])
            if found:
                return found
    return None


def layer(name):
    """The place of module NAME among LAYERS (ppmcov and its top-level
    modules first)."""
    parts = name.split(".")
    return LAYERS.index(parts[1] if len(parts) > 1 and parts[1] in LAYERS
                        else "")


class ImportGraphTest(unittest.TestCase):

    def test_no_cycles(self):
        self.assertIsNone(cycle(graph()))

    def test_folders_import_only_themselves_and_below(self):
        wrong = ["%s imports %s" % (m, n) for m, ns in sorted(graph().items())
                 for n in sorted(ns) if layer(n) < layer(m)]
        self.assertEqual(wrong, [])

    def test_a_cycle_is_found(self):
        # The check itself, on a graph with one cycle of three modules.
        edges = {"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}
        self.assertEqual(cycle(edges), ["a", "b", "c", "a"])
        self.assertIsNone(cycle({"a": {"b"}, "b": set()}))

    def test_every_folder_is_placed(self):
        # A new folder must take its place among the layers.
        folders = [m.split(".")[1] for m, (_, is_package) in modules().items()
                   if is_package and m.count(".") == 1]
        self.assertEqual(sorted(folders), sorted(LAYERS[1:]))


if __name__ == "__main__":
    unittest.main()
