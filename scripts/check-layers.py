#!/usr/bin/env python3
"""Checks the area table (MORVEX_AREAS in CMakeLists.txt) against the includes under src/.

Each area's line must name exactly the areas its files include directly: an include of an area the
line does not name fails, and so does a name no file of the area includes. Every include of a
project header counts, however it is written: "area/x.hpp", a path relative to the including file,
or <area/x.hpp> (an angle-bracket include counts only when the path exists under src/, so a system
header such as <net/if.h> never names area "net"). shell/ and tools/ sit above every area: no area
may include them, and tools/ may not include shell/. A source folder the table does not list is
refused too, since the build would never compile it. (That a line names only areas above it is
checked when the build is configured.)

    check-layers.py [ROOT]      check the tree at ROOT (default: this checkout)
    check-layers.py --self-test check the checker on small made-up trees
"""
import os
import re
import sys
import shutil
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".cpp", ".cc", ".hpp", ".h", ".inc", ".ipp")
# The top of the stack, lowest first: each may include the areas and what is listed before it.
TOP = ["tools", "shell"]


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


def owner_of(rel, table):
    """The area (or top layer) that a path under src/ belongs to, or None."""
    top = rel.split("/", 1)[0]
    if top in TOP and "/" in rel:
        return top
    d = os.path.dirname(rel)
    while d and d not in table:
        d = os.path.dirname(d)
    return d or None


def resolve(src, including_dir, quoted, path):
    """The path under src/ that an include names, or None for a header from outside the project."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(including_dir, path))
    candidates.append(path)
    for c in candidates:
        rel = os.path.normpath(c).replace(os.sep, "/")
        if rel.startswith("../") or rel == ".." or os.path.isabs(rel):
            continue
        if os.path.isfile(os.path.join(src, rel)):
            return rel
    # A quoted include of a header not (yet) on disk still names the folder it is written with.
    if quoted:
        rel = os.path.normpath(path).replace(os.sep, "/")
        if not rel.startswith("..") and "/" in rel:
            return rel
    return None


def unlisted_folder(rel_dir, table):
    if rel_dir in table or rel_dir == "share":
        return False
    top = rel_dir.split("/", 1)[0]
    return top not in TOP


def problems(root):
    table = read_table(root)
    src = os.path.join(root, "src")
    used = {a: {} for a in table}
    out = []
    for dirpath, dirs, files in os.walk(src):
        dirs.sort()
        rel_dir = os.path.relpath(dirpath, src).replace(os.sep, "/")
        rel_dir = "" if rel_dir == "." else rel_dir
        sources = sorted(n for n in files if n.endswith(SOURCES))
        if sources and unlisted_folder(rel_dir, table):
            out.append(f'src/{rel_dir or "."}: a source folder the area table does not list, which the build never compiles')
        for name in sources:
            full = os.path.join(dirpath, name)
            rel = f"{rel_dir}/{name}" if rel_dir else name
            owner = owner_of(rel, table)
            if owner is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    quoted = m.group(1) is not None
                    target_path = resolve(src, rel_dir, quoted, m.group(1) if quoted else m.group(2))
                    if target_path is None:
                        continue
                    target = owner_of(target_path, table)
                    where = f"src/{rel}:{number}"
                    if target is None or target == owner:
                        continue
                    if target in TOP:
                        if owner not in TOP or TOP.index(target) > TOP.index(owner):
                            out.append(f'{where}: includes "{target_path}"; "{target}" sits above "{owner}", which may not include it')
                        continue
                    if owner in table:
                        used[owner].setdefault(target, where)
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

    table = ["lib", "net lib", "share/mod net"]
    files = {
        "lib/a.hpp": "",
        "net/n.hpp": "",
        "net/n.cpp": '#include "lib/a.hpp"\n',
        "share/mod/m.cpp": '#include "net/n.hpp"\n',
        "tools/core.hpp": "",
        "shell/shell.hpp": "",
    }

    def plus(path, text):
        return dict(files, **{path: text})

    cases = [
        ("whole", table, files, 0),
        ("missing", ["lib", "net", "share/mod net"], files, 1),
        ("stale", ["lib", "net lib", "share/mod lib net"], files, 1),
        ("nested area is its own", table, plus("share/mod/x.cpp", '#include "share/mod/m.hpp"\n'), 0),
        ("area includes shell", table, plus("lib/b.cpp", '#include "shell/shell.hpp"\n'), 1),
        ("area includes tools", table, plus("lib/b.cpp", '#include "tools/core.hpp"\n'), 1),
        ("tools includes shell", table, plus("tools/t.cpp", '#include "shell/shell.hpp"\n'), 1),
        ("shell includes tools and areas", table,
         plus("shell/s.cpp", '#include "tools/core.hpp"\n#include "net/n.hpp"\n'), 0),
        ("relative include", table, plus("lib/b.cpp", '#include "../net/n.hpp"\n'), 1),
        ("same-folder include", table, plus("lib/b.cpp", '#include "a.hpp"\n'), 0),
        ("angle-bracket project include", table, plus("lib/b.cpp", '#include <net/n.hpp>\n'), 1),
        ("angle-bracket system header", table,
         plus("lib/b.cpp", '#include <net/if.h>\n#include <vector>\n'), 0),
        ("include inside an .inc file", table, plus("lib/b.inc", '#include "net/n.hpp"\n'), 1),
        ("folder missing from the table", table, plus("extra/e.cpp", '#include "lib/a.hpp"\n'), 1),
        ("subfolder of an area is not compiled", table, plus("net/sub/s.cpp", ""), 1),
    ]
    failed = 0
    for name, table_lines, fs, want in cases:
        root = tree(table_lines, fs)
        try:
            found = problems(root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if len(found) != want:
            print(f"check-layers self-test '{name}': {len(found)} problems, expected {want}")
            for p in found:
                print(f"  {p}")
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
