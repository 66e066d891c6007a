#!/usr/bin/env python3
"""Keeps staging folders at partial names to paths::StagingFolder.

A folder under a name that partial_path gives is another process's to remove once its owner has
ended; only StagingFolder makes one with the lock that tells a live owner from an ended one. So
partial_path answers a paths::PartialName, which no folder maker, copy, rename or helper taking a
path accepts: the compiler refuses every other way to make a folder there. Outside src/paths the
name's path is reached only through the doors of paths, which answer it once something exists at
the name.

What the compiler cannot see is a partial name spelled by hand. The normal run refuses, in src/
outside src/paths (comments left out):
- the partial prefix as a literal,
- a name built from paths::kPartialPrefix (joined with +, or formatted),
- the header that unwraps a PartialName, or its accessor.

The self-test compiles planted snippets (-fsyntax-only, with the project's include flags): each
way to make a folder at a partial name must fail to compile, and the allowed doors must compile;
the hand-spelled forms must be refused by the normal run's rules.

    scripts/check-staging.py [--self-test] [--build BUILD] [ROOT]
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SOURCES = (".cpp", ".cc", ".cxx", ".hpp", ".h", ".hh", ".inc", ".inl", ".ipp", ".tpp", ".tcc")
PREFIX_TEXT = ".morvex-partial-"

RULES = [
    (re.compile(re.escape(PREFIX_TEXT)),
     "a partial name spelled by hand; take it from paths::partial_path"),
    (re.compile(r"\bkPartialPrefix\b\s*\)?\s*\+|\+\s*(?:std::string\s*\(\s*)?(?:paths::)?kPartialPrefix\b"
                r"|format\s*\([^;]*\bkPartialPrefix\b|\.append\s*\(\s*(?:paths::)?kPartialPrefix\b"),
     "a partial name built from kPartialPrefix; take it from paths::partial_path"),
    (re.compile(r"paths/partial_access\.hpp|\bPartialAccess\b|\bpartial_file_path\b"),
     "a partial name unwrapped outside paths; use a door of paths"),
]


def strip_comments(text):
    """The text with // and /* */ comments blanked (string and character literals kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            m = re.match(r'R"([^(]*)\(', text[i:]) if c == '"' and i > 0 and text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def problems(path, text):
    out = []
    code = strip_comments(text)
    for n, line in enumerate(code.splitlines(), 1):
        for rule, why in RULES:
            if rule.search(line):
                out.append(f"{path}:{n}: {why}: {line.strip()}")
                break
    return out


def scan(root):
    found = []
    for f in sorted((root / "src").rglob("*")):
        if f.suffix not in SOURCES or not f.is_file():
            continue
        if (root / "src" / "paths") in f.parents:
            continue
        found += problems(f.relative_to(root), f.read_text(errors="replace"))
    return found


# ---- the compiler's part ---------------------------------------------------------------------

HEAD = """#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include "paths/files.hpp"
#include "paths/paths.hpp"
namespace fs = std::filesystem;
"""

# (name, file suffix, body): each must fail to compile.
REFUSED = [
    ("a folder made at a partial name", ".cpp",
     "void f(const fs::path& dir) { fs::create_directories(paths::partial_path(dir)); }"),
    ("the call split over lines", ".cpp",
     "void f(const fs::path& dir) {\n    std::error_code ec;\n    fs::create_directory(\n"
     "        paths::partial_path(\n            dir / \"world\"),\n        ec);\n}"),
    ("mkdirat", ".cpp",
     "void f(int at, const fs::path& dir) { ::mkdirat(at, paths::partial_path(dir).c_str(), 0700); }"),
    ("mkdir through the name's text", ".cpp",
     "void f(const fs::path& dir) { ::mkdir(paths::partial_path(dir).native().c_str(), 0700); }"),
    ("the name copied to another variable", ".cpp",
     "void f(const fs::path& dir) {\n    auto name = paths::partial_path(dir);\n    fs::path p = name;\n"
     "    fs::create_directories(p / \"minecraft\");\n}"),
    ("the name assigned to a path", ".cpp",
     "#include \"worlds/worlds.hpp\"\nvoid f(const fs::path& dir) {\n    fs::path p;\n    p = worlds::partial_sibling_path(dir, \"w\");\n"
     "    fs::create_directory(p);\n}"),
    ("fs::copy into a partial name", ".cpp",
     "void f(const fs::path& dir) { fs::copy(dir / \"a\", paths::partial_path(dir / \"b\"), fs::copy_options::recursive); }"),
    ("copy_dir_all into a partial name", ".cpp",
     "#include \"worlds/worlds.hpp\"\nlib::Status f(const fs::path& dir) { return worlds::copy_dir_all(dir / \"a\", paths::partial_path(dir / \"b\")); }"),
    ("copy_dir_recursive into a partial name", ".cpp",
     "#include \"paths/copy.hpp\"\n"
     "lib::Status f(const fs::path& dir) { return paths::copy_dir_recursive(dir / \"a\", paths::partial_path(dir / \"b\"), {}); }"),
    ("a rename onto a partial name", ".cpp",
     "void f(const fs::path& dir) { fs::rename(dir / \"a\", paths::partial_path(dir / \"a\")); }"),
    ("a helper taking the path", ".cpp",
     "static void make(const fs::path& p) { fs::create_directories(p); }\n"
     "void f(const fs::path& dir) { make(paths::partial_path(dir)); }"),
    ("a helper taking a string", ".cpp",
     "static void make(const std::string& p) { fs::create_directories(p); }\n"
     "void f(const fs::path& dir) { make(paths::partial_path(dir)); }"),
    ("the form in an .inl file", ".inl",
     "inline void f(const fs::path& dir) { fs::create_directories(paths::partial_path(dir)); }"),
    ("a template in a .tpp file", ".tpp",
     "template <class P> void make(const P& p) { fs::create_directories(p); }\n"
     "inline void f(const fs::path& dir) { make(paths::partial_path(dir)); }"),
    ("a staging folder at a name made by hand", ".cpp",
     "void f(const fs::path& dir) { (void)paths::StagingFolder::make(paths::PartialName(dir / \"x\")); }"),
]

# Each must compile: the doors.
ALLOWED = [
    ("StagingFolder::make at a partial name", ".cpp",
     "void f(const fs::path& dir) {\n    auto held = paths::StagingFolder::make(paths::partial_path(dir));\n"
     "    if (held) fs::create_directories(held->path() / \"minecraft\");\n}"),
    ("a world's staging filled", ".cpp",
     "#include \"worlds/worlds.hpp\"\nlib::Result<fs::path> f(const fs::path& saves) {\n"
     "    return worlds::fill_staging(worlds::partial_sibling_path(saves, \"w\"), [](const fs::path&) -> lib::Status { return {}; });\n}"),
    ("a partial file made, renamed aside, linked", ".cpp",
     "void f(const fs::path& dir) {\n    auto made = paths::make_partial_file(paths::partial_path(dir / \"f\"), 0600);\n"
     "    auto aside = paths::rename_to_partial(dir / \"old\", paths::partial_path(dir / \"old\"));\n"
     "    auto second = paths::link_to_partial(dir / \"a\", paths::partial_path(dir / \"a\"));\n"
     "    (void)made; (void)aside; (void)second;\n}"),
    ("the name shown and compared", ".cpp",
     "bool f(const fs::path& dir) {\n    auto a = paths::partial_path(dir);\n    auto b = a;\n"
     "    return a == b && !a.display().empty() && a.filename().starts_with(paths::kPartialPrefix);\n}"),
]

# Hand-spelled names: the compiler takes them, the normal run must not.
SPELLED = [
    ("a fixed-name partial of its own",
     "fs::path partial_path(const fs::path& dest) { return dest.parent_path() / \".morvex-partial-server.zip\"; }"),
    ("a fixed name built from the prefix",
     "fs::path staging(const fs::path& d) { return d / (std::string(paths::kPartialPrefix) + \"move-x\"); }"),
    ("a name formatted with the prefix",
     "fs::path staging(const fs::path& d) { return d / fmt::format(\"{}{}\", paths::kPartialPrefix, 1); }"),
    ("the unwrapping header", "#include \"paths/partial_access.hpp\""),
]
SPELLED_ALLOWED = [
    "bool partial(std::string_view n) { return n.starts_with(paths::kPartialPrefix); }",
    "// the start-up sweep removes \".morvex-partial-\" folders\nint x = 1;",
    "auto room = 255 - paths::kPartialPrefix.size();",
    "const char* url = \"https://example.org/a\"; // \".morvex-partial-\"",
]


def compiler_flags(root, build):
    """The project's include and define flags, from the build's compile records when there are."""
    flags = ["-std=c++23", "-I", str(root / "src")]
    records = Path(build) / "compile_commands.json" if build else None
    if records and records.is_file():
        for entry in json.loads(records.read_text()):
            if "/src/paths/" not in entry["file"]:
                continue
            args = entry.get("arguments") or shlex.split(entry["command"])
            keep, i = [], 0
            while i < len(args):
                a = args[i]
                if a in ("-I", "-isystem", "-D") and i + 1 < len(args):
                    keep += [a, args[i + 1]]
                    i += 2
                    continue
                if a.startswith(("-I", "-D", "-isystem", "-std=")):
                    keep.append(a)
                i += 1
            # ROOT's sources come first, whatever tree the records were made for.
            flags = ["-std=c++23", "-I", str(root / "src")] + [a for a in keep if not a.startswith("-std=")]
            break
    return flags


def compiles(flags, suffix, body, work, tag):
    f = Path(work) / f"planted_{tag}{suffix}"
    f.write_text(HEAD + body + "\n")
    run = subprocess.run(["g++", *flags, "-x", "c++", "-fsyntax-only", "-w", str(f)], capture_output=True, text=True)
    first = next((l for l in run.stderr.splitlines() if "error" in l), "")
    return run.returncode == 0, first


def self_test(root, build):
    flags = compiler_flags(root, build)
    ok = True
    with tempfile.TemporaryDirectory() as work:
        rows = [(n, s, b, False) for n, s, b in REFUSED] + [(n, s, b, True) for n, s, b in ALLOWED]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda k: compiles(flags, rows[k][1], rows[k][2], work, k), range(len(rows))))
    for (name, _, _, allowed), (built, message) in zip(rows, results):
        if allowed and not built:
            print(f"self-test: a door does not compile: {name}: {message}")
            ok = False
        elif not allowed and built:
            print(f"self-test: compiles, not refused: {name}")
            ok = False
        else:
            print(f"self-test: {'compiles' if allowed else 'refused'}: {name}" + (f": {message}" if message else ""))
    for name, text in SPELLED:
        found = problems("planted.cpp", text)
        if not found:
            print(f"self-test: not refused: {name}")
            ok = False
        else:
            print(f"self-test: refused: {name}: {found[0]}")
    for text in SPELLED_ALLOWED:
        if problems("planted.cpp", text):
            print(f"self-test: refused: {text!r}")
            ok = False
    return ok


def main(argv):
    args = argv[1:]
    build = None
    if "--build" in args:
        i = args.index("--build")
        build = args[i + 1]
        del args[i:i + 2]
    test = "--self-test" in args
    args = [a for a in args if a != "--self-test"]
    root = Path(args[0]).resolve() if args else Path(__file__).resolve().parent.parent
    if test:
        return 0 if self_test(root, build) else 1
    found = scan(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
