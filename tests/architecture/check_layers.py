#!/usr/bin/env python3
"""Holds src/layers.txt and the includes under src/ to the same graph.

A quoted include must name a folder the including file's row may include; an angle-bracket Qt
header must belong to one of the row's Qt modules. A row names no more than that either: a folder
its code never includes, or a Qt module none of its includes comes from, is refused (what arrives
only through a lower layer's headers is that layer's), so that the table is the real graph and the
build links no more than it uses. The features of the user interface (the table's "# features:"
line) include the shell and the layers below, never one another: a feature's row that lists
another feature is refused, and so is every include from one feature into another, whatever the
rows say. Each refusal names file and line, or the row."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
FEATURES = re.compile(r"^#\s*features:(.*)$")


class Layers:
    def __init__(self, table_path):
        self.rows = {}  # folder -> (may include, Qt modules)
        self.features = set()
        self.refusals = []
        with open(table_path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                m = FEATURES.match(line.strip())
                if m:
                    self.features |= set(m.group(1).split())
                    continue
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                fields = line.split()
                if len(fields) < 3:
                    raise SystemExit(f"{table_path}:{n}: a row needs folder, library and what it may include")
                folder, _lib, rest = fields[0], fields[1], fields[2:]
                qt_at = rest.index("Core") if "Core" in rest else len(rest)
                self.rows[folder] = (set(rest[:qt_at]), set(rest[qt_at:]))
        for folder in sorted(self.features):
            if folder not in self.rows:
                self.refusals.append(f"src/layers.txt: the feature {folder} has no row")
                continue
            for other in sorted(self.rows[folder][0] & self.features - {folder}):
                self.refusals.append(f"src/layers.txt: the feature {folder} may not include the feature {other}")

    def folder_of(self, rel):
        """The row folder of a path relative to src/: the longest folder that holds it."""
        best = None
        for folder in self.rows:
            if rel == folder or rel.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best


def qt_module(header, qt_dir):
    if "/" in header:
        top = header.split("/", 1)[0]
        return top[2:] if top.startswith("Qt") else None
    if qt_dir:
        for entry in sorted(os.listdir(qt_dir)):
            if entry.startswith("Qt") and os.path.isfile(os.path.join(qt_dir, entry, header)):
                return entry[2:]
    return None


def check(src, layers, qt_dir):
    refusals = []
    used = {folder: (set(), set()) for folder in layers.rows}  # folder -> (folders, Qt modules)
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = layers.folder_of(rel)
            if own is None:
                refusals.append(f"src/{rel}: no row of the layer table holds this folder")
                continue
            may, modules = layers.rows[own]
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    if kind == '"':
                        if os.path.exists(os.path.join(src, target)):
                            target_rel = os.path.normpath(target).replace(os.sep, "/")
                        else:
                            local = os.path.relpath(os.path.join(os.path.dirname(path), target), src)
                            target_rel = local.replace(os.sep, "/")
                        there = layers.folder_of(target_rel)
                        if there is None:
                            refusals.append(f"src/{rel}:{n}: \"{target}\" is in no folder of the layer table")
                            continue
                        used[own][0].add(there)
                        if own in layers.features and there in layers.features and there != own:
                            refusals.append(
                                f"src/{rel}:{n}: the feature {own} may not include the feature {there} (\"{target}\")")
                        elif there not in may:
                            refusals.append(f"src/{rel}:{n}: {own} may not include {there} (\"{target}\")")
                    elif re.match(r"Q[A-Za-z]", target):
                        module = qt_module(target, qt_dir)
                        if module is None:
                            continue
                        used[own][1].add(module)
                        if module not in modules:
                            refusals.append(f"src/{rel}:{n}: {own} may not use Qt {module} (<{target}>)")
    for folder, (may, modules) in layers.rows.items():
        for unused in sorted(may - used[folder][0]):
            refusals.append(f"src/layers.txt: {folder} may include {unused}, which its code never includes")
        for unused in sorted(modules - used[folder][1]):
            refusals.append(f"src/layers.txt: {folder} may use Qt {unused}, which its code never includes")
    return refusals


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--src", required=True, help="the source folder")
    p.add_argument("--table", help="the layer table (default: SRC/layers.txt)")
    p.add_argument("--qt-include-dir", default="", help="Qt's include folder, to tell each header's module")
    args = p.parse_args(argv)
    layers = Layers(args.table or os.path.join(args.src, "layers.txt"))
    refusals = layers.refusals + check(args.src, layers, args.qt_include_dir)
    for r in refusals:
        print(r)
    if refusals:
        print(f"{len(refusals)} include(s) or allowance(s) differ from the layers of the build")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
