#!/usr/bin/env python3
"""Refuses a staging folder made at a partial name without paths::StagingFolder.

A folder under a name that partial_path gives is another process's to remove once its owner has
ended; only StagingFolder makes one with the lock that tells a live owner from an ended one. A
folder made directly (create_directories, create_directory, make_private_dir, mkdir) at such a
name, or at a name held in a variable taken from partial_path, passes that lock by. Files at
partial names are not refused: their writers hold them open, and a clean-up keeps a file while a
process runs under its owner's number.

    scripts/check-staging.py [--self-test] [ROOT]
"""
import re
import sys
from pathlib import Path

MAKERS = r"(?:create_directories|create_directory|make_private_dir|mkdir)"
PARTIAL = r"(?:partial_path|partial_sibling_path)\s*\("
# A folder made straight at a partial name.
DIRECT = re.compile(MAKERS + r"\s*\(\s*(?:paths::)?" + PARTIAL)
# A name taken from partial_path into a variable.
ASSIGNED = re.compile(r"\b(\w+)\s*(?:=|\{|\()\s*(?:paths::)?" + PARTIAL)
# A variable's folder made by StagingFolder (what is made inside it afterwards is its own).
STAGED = re.compile(r"StagingFolder::make\s*\(\s*(\w+)\s*\)")


def problems(path, text):
    out = []
    names = set()
    for n, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("//"):
            continue
        for m in ASSIGNED.finditer(line):
            names.add(m.group(1))
        for m in STAGED.finditer(line):
            names.discard(m.group(1))
        if DIRECT.search(line):
            out.append(f"{path}:{n}: a folder made at a partial name; make it with paths::StagingFolder: {line.strip()}")
            continue
        for name in names:
            if re.search(MAKERS + r"\s*\(\s*(?:\w+\s*\(\s*)?" + re.escape(name) + r"\b(?!\s*\.\s*parent_path)", line):
                out.append(f"{path}:{n}: a folder made at the partial name {name}; make it with paths::StagingFolder: {line.strip()}")
                break
    return out


def self_test():
    refused = [
        "    fs::create_directories(paths::partial_path(dir), ec);",
        "    const fs::path building = paths::partial_path(dir);\n    fs::create_directories(building / \"minecraft\", ec);",
        "    fs::path stage = partial_sibling_path(saves, w);\n    fs::create_directory(stage);",
        "    fs::path part{paths::partial_path(t)};\n    ::mkdir(part.c_str(), 0700);",
    ]
    allowed = [
        "    auto held = paths::StagingFolder::make(paths::partial_path(dir));",
        "    fs::path part = paths::partial_path(to);\n    fs::create_directories(to.parent_path(), ec);",
        "    fs::path tmp = paths::partial_path(target);\n    fs::create_directories(tmp.parent_path(), ec);",
        "    // fs::create_directories(paths::partial_path(dir));",
        "    const fs::path b = paths::partial_path(dir);\n    auto held = paths::StagingFolder::make(b);\n"
        "    fs::create_directories(b / \"minecraft\", ec);",
    ]
    ok = True
    for text in refused:
        if not problems("t", text):
            print(f"self-test: not refused: {text!r}")
            ok = False
    for text in allowed:
        if problems("t", text):
            print(f"self-test: refused: {text!r}")
            ok = False
    return ok


def main(argv):
    if "--self-test" in argv:
        return 0 if self_test() else 1
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = []
    for f in sorted((root / "src").rglob("*")):
        if f.suffix not in (".cpp", ".hpp", ".inc") or f.parent.name == "paths":
            continue
        found += problems(f.relative_to(root), f.read_text(errors="replace"))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
