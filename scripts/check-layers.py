#!/usr/bin/env python3
"""Checks the area table (MORVEX_AREAS in CMakeLists.txt) against the includes under src/.

Each area's line must name exactly the areas its files include directly: an include of an area the
line does not name fails, and so does a name no file of the area includes. (That a line names
only areas above it is checked when the build is configured.)

    check-layers.py [ROOT]      check the tree at ROOT (default: this checkout)
    check-layers.py --self-test check the checker on small made-up trees
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(root):
    text = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    m = re.search(r"set\(MORVEX_AREAS\n(.*?)\n\)", text, re.S)
    if not m:
        raise SystemExit("check-layers: no MORVEX_AREAS table in CMakeLists.txt")
    table = {}
    for line in m.group(1).splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.strip('"').split()
        table[parts[0]] = parts[1:]
    return table


def area_of(path, table):
    d = os.path.dirname(path)
    while d and d not in table:
        d = os.path.dirname(d)
    return d or None


def problems(root):
    table = read_table(root)
    src = os.path.join(root, "src")
    used = {a: {} for a in table}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, src)
            area = area_of(rel, table)
            if area is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = area_of(m.group(1), table)
                    if target and target != area:
                        used[area].setdefault(target, f"src/{rel}:{number}")
    out = []
    for area, named in table.items():
        for target, where in sorted(used[area].items()):
            if target not in named:
                out.append(f'{where}: includes area "{target}", which the line of "{area}" does not name')
        for target in named:
            if target not in used[area]:
                out.append(f'area table: the line of "{area}" names "{target}", which none of its files includes')
    return out


def self_test():
    def tree(table, files):
        root = tempfile.mkdtemp(prefix="check-layers-")
        lines = "\n".join(f'  "{l}"' for l in table)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(f"set(MORVEX_AREAS\n{lines}\n)\n")
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return root

    files = {"lib/a.hpp": "", "net/n.cpp": '#include "lib/a.hpp"\n', "share/mod/m.cpp": '#include "net/n.hpp"\n'}
    cases = [
        ("whole", ["lib", "net lib", "share/mod net"], files, 0),
        ("missing", ["lib", "net", "share/mod net"], files, 1),
        ("stale", ["lib", "net lib", "share/mod lib net"], files, 1),
        ("nested area is its own", ["lib", "net lib", "share/mod net"],
         dict(files, **{"share/mod/x.cpp": '#include "share/mod/m.hpp"\n'}), 0),
    ]
    failed = 0
    for name, table, fs, want in cases:
        got = len(problems(tree(table, fs)))
        if got != want:
            print(f"check-layers self-test '{name}': {got} problems, expected {want}")
            failed += 1
    return failed


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(root)
    for p in found:
        print(p)
    if found:
        print(f"check-layers: {len(found)} problem(s); the area table and the includes disagree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
