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
import json
import os
import re
import shlex
import subprocess
import sys
import shutil
import tempfile

INCLUDE = re.compile(r'^\s*(?:#|%:)\s*include(?:_next)?\s*(?:/\*.*?\*/\s*)*(?:"([^"]+)"|<([^>]+)>)')
SOURCES = (".cpp", ".cc", ".cxx", ".c", ".hpp", ".h", ".hh", ".hxx", ".inc", ".ipp", ".inl", ".tpp", ".def")
# What a compiler takes as a translation unit: each must be compiled by some target.
UNITS = (".cpp", ".cc", ".cxx", ".c", ".c++", ".C")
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
    out += test_include_problems(root, table)
    for area, named in table.items():
        for target, where in sorted(used[area].items()):
            if target not in named:
                out.append(f'{where}: includes area "{target}", which the line of "{area}" does not name')
        for target in named:
            if target not in used[area]:
                out.append(f'area table: the line of "{area}" names "{target}", which none of its files includes')
    return out


def test_include_problems(root, table):
    """A suite named after an area (tests/<area>/, "share/mod" as tests/share_mod/) links only that
    area: it may include the headers of its area and of the areas it reaches, not one above."""
    reach = reach_of(table)
    src = os.path.join(root, "src")
    suites = {a.replace("/", "_"): a for a in table}
    out = []
    tests = os.path.join(root, "tests")
    for suite in sorted(os.listdir(tests)) if os.path.isdir(tests) else []:
        area = suites.get(suite)
        folder = os.path.join(tests, suite)
        if area is None or not os.path.isdir(folder):
            continue
        for dirpath, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(n for n in files if n.endswith(SOURCES)):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quoted = m.group(1) is not None
                        # Only a path under src/ names an area; the suite's own and the kit's do not.
                        target_path = resolve(src, "", False, m.group(1) if quoted else m.group(2))
                        target = owner_of(target_path, table) if target_path else None
                        if target and target != area and (target in TOP or target not in reach[area]):
                            out.append(f'{rel}:{number}: includes "{target_path}" of "{target}"; the suite of '
                                       f'"{area}" may include only its area and the areas below it')
    return out


# The compiler's own view. What the text above reads can be fooled (an include through a macro,
# a declaration written out by hand); what the compiler read and what each object defines and
# needs cannot, so the same table is checked against both.

def reach_of(table):
    """Every area each area may call: its line, and what those areas may call."""
    reach = {}
    for area, named in table.items():  # bottom-up, so each named area is done already
        r = set()
        for d in named:
            r.add(d)
            r |= reach.get(d, set())
        reach[area] = r
    return reach


def may_use(owner, target, reach):
    if target == owner:
        return True
    if owner in TOP:
        return target not in TOP or TOP.index(target) <= TOP.index(owner)
    return target not in TOP and target in reach.get(owner, set())


def owner_of_file(path, root, build, table):
    """("src", owner) for a file under src/, ("build", None) for a generated one, ("outside",
    rel) for another file of the project, or None for a header of the system."""
    path = os.path.normpath(path)
    if build and (path == build or path.startswith(build + os.sep)):
        return ("build", None)
    src = os.path.join(root, "src")
    if path.startswith(src + os.sep):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        return ("src", owner_of(rel, table), rel)
    if path.startswith(root + os.sep):
        return ("outside", os.path.relpath(path, root).replace(os.sep, "/"))
    return None


def links_and_units(root, compiled):
    """A link inside src/, and a translation unit under src/ that no target compiles."""
    out = []
    src = os.path.join(root, "src")
    for dirpath, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(dirs + files):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if os.path.islink(full):
                out.append(f"{rel}: a link in the source tree; the build and these checks would see one file under two names")
            elif name in files and name.endswith(UNITS) and os.path.normpath(full) not in compiled:
                out.append(f"{rel}: a source file that no target compiles")
    return out


def include_problems(root, build, table, objects):
    """objects: (unit, [every file the compiler read for it], owner or None), paths absolute. The
    owner is the area whose library the unit's object goes into; without one, the area of its
    folder."""
    reach = reach_of(table)
    out, seen = [], set()
    for unit, deps, owner in objects:
        where = owner_of_file(unit, root, build, table)
        if owner is None:
            if not where or where[0] != "src" or where[1] is None:
                continue
            owner = where[1]
        unit_rel = "src/" + where[2] if where and where[0] == "src" else os.path.relpath(unit, root)
        for dep in deps:
            kind = owner_of_file(dep, root, build, table)
            if kind is None or kind[0] == "build":
                continue
            if kind[0] == "outside":
                if os.path.normpath(dep) == os.path.normpath(unit):
                    continue
                msg = f'{unit_rel}: reads {kind[1]}, outside src/, which no area may include'
            elif kind[1] is None:
                msg = f'{unit_rel}: reads src/{kind[2]}, which belongs to no area'
            elif not may_use(owner, kind[1], reach):
                msg = f'{unit_rel}: reads src/{kind[2]} of "{kind[1]}", which "{owner}" may not include'
            else:
                continue
            if msg not in seen:
                seen.add(msg)
                out.append(msg)
    return out


def nm_symbols(files):
    """{file: (defined, undefined, weak)}: global symbols of each object or archive (every member
    of an archive, whatever compiled it). Weak ones (inline functions, templates), which any unit
    may carry, are kept apart."""
    result = {f: (set(), set(), set()) for f in files}
    files = list(files)
    for i in range(0, len(files), 200):
        chunk = files[i:i + 200]
        run = subprocess.run(["nm", "-A", "-P", *chunk], capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit(f"check-layers: nm failed: {run.stderr.strip()}")
        for line in run.stdout.splitlines():
            head, _, rest = line.rpartition(": ")
            parts = rest.split()
            if head not in result and head.endswith("]"):
                head = head[:head.rfind("[")]  # archive[member]
            if len(parts) < 2 or head not in result:
                continue
            name, kind = parts[0], parts[1]
            if kind == "U":
                result[head][1].add(name)
            elif kind in "TDBRGSC":
                result[head][0].add(name)
            elif kind in "WVu":
                result[head][2].add(name)
    return result


# What a demangled name may start with before the entity it names.
SPECIAL_NAMES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "construction vtable for ",
                 "guard variable for ", "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ",
                 "reference temporary #0 for ", "TLS init function for ", "TLS wrapper function for ",
                 "transaction clone for ")
QUALIFIED = re.compile(r"^([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)::")


def area_of_name(demangled, table):
    """The area whose namespace a demangled name sits in (the area "share/mod" is share::mod), or
    None."""
    n = demangled
    stripped = True
    while stripped:
        stripped = False
        for pre in SPECIAL_NAMES:
            if n.startswith(pre):
                n, stripped = n[len(pre):], True
    # A function template's name comes after its return type: "int net::twice<int>(int)".
    depth, cut = 0, 0
    for i, ch in enumerate(n):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif ch == " " and depth == 0:
            cut = i + 1
    m = QUALIFIED.match(n[cut:])
    if not m:
        return None
    parts = m.group(1).split("::")
    for k in range(len(parts), 0, -1):
        area = "/".join(parts[:k])
        if area in table:
            return area
    return None


def demangle(names):
    run = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    out = run.stdout.splitlines() if run.returncode == 0 else []
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def symbol_problems(root, build, table, owned_objects):
    """owned_objects: (owner, object file or archive). A symbol one area needs that another defines
    must belong to an area it may call, whatever declaration it was reached through; a weak symbol
    (inline code, a template) an area carries or needs belongs to the area of its namespace."""
    reach = reach_of(table)
    syms = nm_symbols([o for _, o in owned_objects])
    defined_by = {}
    for owner, obj in owned_objects:
        for name in syms[obj][0]:
            defined_by.setdefault(name, set()).add(owner)
    found = {}
    for owner, obj in owned_objects:
        for name in syms[obj][1]:
            for other in defined_by.get(name, ()):
                if not may_use(owner, other, reach):
                    found.setdefault((owner, other), set()).add(name)
    # Weak definitions and needs no strong definition answers: named by their namespace.
    loose = {}
    for owner, obj in owned_objects:
        if owner in TOP:
            continue
        for name in syms[obj][2] | {n for n in syms[obj][1] if n not in defined_by}:
            loose.setdefault(name, set()).add(owner)
    loose_names = demangle(sorted(loose))
    carried = {}
    for name, owners in loose.items():
        other = area_of_name(loose_names[name], table)
        if other is None:
            continue
        for owner in owners:
            if not may_use(owner, other, reach):
                carried.setdefault((owner, other), set()).add(name)
    out = []
    names = demangle(sorted({n for v in found.values() for n in v}))
    for (owner, other), used in sorted(found.items()):
        shown = ", ".join(names[n] for n in sorted(used)[:3])
        more = f" and {len(used) - 3} more" if len(used) > 3 else ""
        out.append(f'area "{owner}" uses {shown}{more} of area "{other}", which it may not call')
    for (owner, other), used in sorted(carried.items()):
        if (owner, other) in found:
            continue
        shown = ", ".join(loose_names[n] for n in sorted(used)[:3])
        more = f" and {len(used) - 3} more" if len(used) > 3 else ""
        out.append(f'area "{owner}" carries {shown}{more} of area "{other}" (inline code or a template), '
                   f'which it may not call')
    return out


def compile_commands(build):
    """(source, object) of every translation unit of the build, paths absolute."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    units = []
    for e in entries:
        args = shlex.split(e["command"])
        obj = args[args.index("-o") + 1] if "-o" in args else None
        src = os.path.normpath(os.path.join(e["directory"], e["file"]))
        units.append((src, os.path.normpath(os.path.join(e["directory"], obj)) if obj else None))
    return units


def ninja_deps(build):
    """{object: [files the compiler read]} from the dependency records ninja keeps."""
    run = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"check-layers: ninja -t deps failed: {run.stderr.strip()}")
    deps, current = {}, None
    for line in run.stdout.splitlines():
        if line.startswith("    "):
            if current is not None:
                deps[current].append(os.path.normpath(os.path.join(build, line.strip())))
        elif line.strip():
            current = os.path.normpath(os.path.join(build, line.split(":", 1)[0]))
            deps[current] = []
    return deps


def area_targets(table):
    return {"morvex_" + a.replace("/", "_"): a for a in table}


def target_of_object(obj):
    """The CMake target an object was compiled for (CMakeFiles/<target>.dir/...), or None."""
    m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", obj.replace(os.sep, "/"))
    return m.group(1) if m else None


def foreign_unit(unit, area, root):
    """A unit compiled into an area's library that is not one of the area's own files."""
    rel = os.path.relpath(unit, os.path.join(root, "src", area))
    return rel.startswith("..") or "/" in rel.replace(os.sep, "/")


def build_problems(root, build):
    """What the build compiled and archived: every unit goes to the area whose library holds its
    object, wherever its source sits (a generated file, another folder, a precompiled header);
    every member of an area's archive is read for symbols, whatever made it."""
    root, build = os.path.abspath(root), os.path.abspath(build)
    table = read_table(root)
    targets = area_targets(table)
    units = compile_commands(build)
    deps = ninja_deps(build)
    out = links_and_units(root, {u for u, _ in units})
    objects, owned = [], []
    for unit, obj in units:
        area = targets.get(target_of_object(obj or ""))
        where = owner_of_file(unit, root, build, table)
        if area is None:
            # Above the areas (the shell, the tools) or outside them (tests, benchmarks).
            if not where or where[0] != "src" or where[1] is None:
                continue
            owner = where[1]
        else:
            owner = area
            # Generated sources (the locale's tables) are the area's, and read as its own below.
            generated = unit.startswith(build + os.sep)
            if not generated and foreign_unit(unit, area, root):
                out.append(f'{os.path.relpath(unit, root)}: compiled into the library of area "{area}", '
                           f'though it is not a file of src/{area}/')
        if obj not in deps:
            out.append(f"{os.path.relpath(unit, root)}: the build holds no record of what it read; build first")
            continue
        objects.append((unit, deps[obj], owner))
        if area is None and os.path.exists(obj):
            owned.append((owner, obj))
    for tgt, area in targets.items():
        archive = os.path.join(build, f"lib{tgt}.a")
        if os.path.exists(archive):
            owned.append((area, archive))
        else:
            out.append(f"{os.path.relpath(archive, root)}: the library of area \"{area}\" is not built; build first")
    out += include_problems(root, build, table, objects)
    out += symbol_problems(root, build, table, owned)
    return out


def compile_tree(root, extra_units):
    """The made-up build of a self-test tree, with the real compiler: each .cpp directly in an area
    folder, plus `extra_units`, compiled with -MD; returns what build_problems reads of a build."""
    table = read_table(root)
    src = os.path.join(root, "src")
    units = []
    for dirpath, dirs, files in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src).replace(os.sep, "/")
        for name in sorted(files):
            rel = f"{rel_dir}/{name}" if rel_dir != "." else name
            if (rel_dir in table and name.endswith(".cpp")) or rel in extra_units:
                units.append(os.path.join(dirpath, name))
    out_dir = os.path.join(root, "obj")
    os.makedirs(out_dir, exist_ok=True)

    def one(i_unit):
        i, unit = i_unit
        obj, dep = os.path.join(out_dir, f"{i}.o"), os.path.join(out_dir, f"{i}.d")
        run = subprocess.run(["g++", "-std=c++20", "-w", "-I", src, "-c", unit, "-o", obj, "-MD", "-MF", dep],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return unit, obj, None, run.stderr
        text = open(dep, encoding="utf-8").read().replace("\\\n", " ")
        read = [os.path.normpath(os.path.join(root, d)) for d in text.split(":", 1)[1].split()]
        return unit, obj, read, ""

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        done = list(pool.map(one, enumerate(units)))
    out, objects, by_owner = [], [], {}
    for unit, obj, read, err in done:
        if read is None:
            out.append(f"{os.path.relpath(unit, root)}: does not compile: {err.strip()[:200]}")
            continue
        owner = owner_of_file(unit, root, None, table)[1]
        objects.append((unit, read, None))
        by_owner.setdefault(owner, []).append(obj)
    # The areas' objects go into archives, as the build puts them.
    owned = []
    for owner, objs in sorted(by_owner.items()):
        if owner in TOP:
            owned += [(owner, o) for o in objs]
            continue
        archive = os.path.join(out_dir, f"lib{owner.replace('/', '_')}.a")
        subprocess.run(["ar", "rcs", archive, *objs], check=True)
        owned.append((owner, archive))
    out += links_and_units(root, {os.path.normpath(u) for u in units})
    out += include_problems(root, None, table, objects)
    out += symbol_problems(root, None, table, owned)
    return out


def self_test():
    def tree(table, files, links):
        root = tempfile.mkdtemp(prefix="check-layers-")
        lines = "\n".join(f'  "{l}"' for l in table)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(f"set(MORVEX_AREAS\n{lines}\n)\n")
        for path, text in files.items():
            full = os.path.join(root, path if path.split("/")[0] in ("tests", "bench") else os.path.join("src", path))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        for path, to in links.items():
            os.symlink(to, os.path.join(root, "src", path))
        return root

    table = ["lib", "net lib", "share/mod net"]
    files = {
        "lib/a.hpp": "",
        "net/n.hpp": "namespace net { int n(); }\n",
        "net/n.cpp": '#include "lib/a.hpp"\nnamespace net { int n() { return 1; } }\n',
        "share/mod/m.cpp": '#include "net/n.hpp"\n',
        "tools/core.hpp": "",
        "shell/shell.hpp": "",
    }

    def plus(path, text, more=None):
        return dict(files, **{path: text}, **(more or {}))

    def up(unit):
        return f'src/{unit}: reads src/net/n.hpp of "net", which "lib" may not include'

    def text_up(where):
        return f'src/{where}: includes area "net", which the line of "lib" does not name'

    never = "a source file that no target compiles"
    # (name, table, files, links, units besides the areas' own, the problems expected, in order)
    cases = [
        ("whole", table, files, {}, [], []),
        ("missing", ["lib", "net", "share/mod net"], files, {}, [],
         ['src/net/n.cpp:1: includes area "lib", which the line of "net" does not name',
          'src/net/n.cpp: reads src/lib/a.hpp of "lib", which "net" may not include']),
        ("stale", ["lib", "net lib", "share/mod lib net"], files, {}, [],
         ['area table: the line of "share/mod" names "lib", which none of its files includes']),
        ("nested area is its own", table, plus("share/mod/x.cpp", '#include "share/mod/m.hpp"\n', {"share/mod/m.hpp": ""}),
         {}, [], []),
        ("area includes shell", table, plus("lib/b.cpp", '#include "shell/shell.hpp"\n'), {}, [],
         ['src/lib/b.cpp:1: includes "shell/shell.hpp"; "shell" sits above "lib", which may not include it',
          'src/lib/b.cpp: reads src/shell/shell.hpp of "shell", which "lib" may not include']),
        ("tools includes shell", table, plus("tools/t.cpp", '#include "shell/shell.hpp"\n'), {}, ["tools/t.cpp"],
         ['src/tools/t.cpp:1: includes "shell/shell.hpp"; "shell" sits above "tools", which may not include it',
          'src/tools/t.cpp: reads src/shell/shell.hpp of "shell", which "tools" may not include']),
        ("shell includes tools and areas", table,
         plus("shell/s.cpp", '#include "tools/core.hpp"\n#include "net/n.hpp"\n'), {}, ["shell/s.cpp"], []),
        ("relative include", table, plus("lib/b.cpp", '#include "../net/n.hpp"\n'), {}, [],
         [text_up("lib/b.cpp:1"), up("lib/b.cpp")]),
        ("same-folder include", table, plus("lib/b.cpp", '#include "a.hpp"\n'), {}, [], []),
        ("angle-bracket project include", table, plus("lib/b.cpp", '#include <net/n.hpp>\n'), {}, [],
         [text_up("lib/b.cpp:1"), up("lib/b.cpp")]),
        ("angle-bracket system header", table,
         plus("lib/b.cpp", '#include <net/if.h>\n#include <vector>\n'), {}, [], []),
        ("folder missing from the table", table, plus("extra/e.cpp", '#include "lib/a.hpp"\n'), {}, [],
         ["src/extra: a source folder the area table does not list, which the build never compiles",
          f"src/extra/e.cpp: {never}"]),
        ("subfolder of an area is not compiled", table, plus("net/sub/s.cpp", ""), {}, [],
         ["src/net/sub: a source folder the area table does not list, which the build never compiles",
          f"src/net/sub/s.cpp: {never}"]),
        # Forms only the compiler's view can see, or that the text view once missed.
        ("include through a macro", table, plus("lib/b.cpp", '#define UP "net/n.hpp"\n#include UP\n'), {}, [],
         [up("lib/b.cpp")]),
        ("include of a token-pasted name", table,
         plus("lib/b.cpp", "#define S(x) #x\n#define X(x) S(x)\n#define P(a, b) a##b\n#include X(P(ne, t)/n.hpp)\n"),
         {}, [], [up("lib/b.cpp")]),
        ("comment before the name", table, plus("lib/b.cpp", '#include /* up */ "net/n.hpp"\n'), {}, [],
         [text_up("lib/b.cpp:1"), up("lib/b.cpp")]),
        ("digraph include", table, plus("lib/b.cpp", '%:include "net/n.hpp"\n'), {}, [],
         [text_up("lib/b.cpp:1"), up("lib/b.cpp")]),
        ("include_next", table, plus("lib/b.cpp", '#include_next "net/n.hpp"\n'), {}, [],
         [text_up("lib/b.cpp:1"), up("lib/b.cpp")]),
        ("include inside an .inc file", table, plus("lib/b.inc", '#include "net/n.hpp"\n'), {}, [],
         [text_up("lib/b.inc:1")]),
        *[(f"include inside a .{ext} file", table,
           plus(f"lib/b.{ext}", '#include "net/n.hpp"\n', {"lib/b.cpp": f'#include "lib/b.{ext}"\n'}), {}, [],
           [text_up(f"lib/b.{ext}:1"), up("lib/b.cpp")]) for ext in ("inl", "tpp", "hh", "hxx", "def")],
        ("header directly in src/share", table, plus("lib/b.cpp", '#include "share/x.hpp"\n', {"share/x.hpp": ""}),
         {}, [], ["src/lib/b.cpp: reads src/share/x.hpp, which belongs to no area"]),
        *[(f"relative include into {d}", table,
           plus("lib/b.cpp", f'#include "../../{d}/t.hpp"\n', {f"{d}/t.hpp": ""}), {}, [],
           [f"src/lib/b.cpp: reads {d}/t.hpp, outside src/, which no area may include"]) for d in ("tests", "bench")],
        ("folder link inside an area", table, plus("lib/b.cpp", '#include "lib/up/n.hpp"\n'), {"lib/up": "../net"}, [],
         ["src/lib/up: a link in the source tree; the build and these checks would see one file under two names"]),
        ("file link inside an area", table, plus("lib/b.cpp", '#include "lib/n.hpp"\n'), {"lib/n.hpp": "../net/n.hpp"},
         [], ["src/lib/n.hpp: a link in the source tree; the build and these checks would see one file under two names"]),
        ("a call through a declaration of its own", table,
         plus("lib/b.cpp", "namespace net { int n(); }\nint b() { return net::n(); }\n"), {}, [],
         ['area "lib" uses net::n() of area "net", which it may not call']),
        ("a call down through a declaration of its own", table,
         plus("share/mod/x.cpp", "namespace net { int n(); }\nint x() { return net::n(); }\n"), {}, [], []),
        (".cc file", table, plus("lib/x.cc", "int x() { return 0; }\n"), {}, [], [f"src/lib/x.cc: {never}"]),
        ("a new shell file no list names", table, plus("shell/new.cpp", ""), {}, [], [f"src/shell/new.cpp: {never}"]),
        ("an area's suite includes an upper area", table, plus("tests/lib/t.cpp", '#include "net/n.hpp"\n'), {}, [],
         ['tests/lib/t.cpp:1: includes "net/n.hpp" of "net"; the suite of "lib" may include only its area and the areas below it']),
        ("an area's suite includes the areas below it and the kit", table,
         plus("tests/share_mod/t.cpp", '#include "net/n.hpp"\n#include "lib/a.hpp"\n#include "kit/kit.hpp"\n'), {}, [], []),
        ("a suite named after no area includes any", table, plus("tests/commands/t.cpp", '#include "share/mod/m.hpp"\n',
                                                                 {"share/mod/m.hpp": ""}), {}, [], []),
    ]
    failed = 0
    for name, table_lines, fs, links, extra, want in cases:
        root = tree(table_lines, fs, links)
        try:
            found = problems(root) + compile_tree(root, set(extra))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        found = [p.replace(root + "/", "") for p in found]
        if found != want:
            print(f"check-layers self-test '{name}': got {len(found)} problems, expected {len(want)}")
            for p in found:
                print(f"  got:      {p}")
            for p in want:
                print(f"  expected: {p}")
            failed += 1
    return failed


def build_self_test():
    """The forms only a real build shows, planted in one small CMake + Ninja tree built with the
    project's own area rules (cmake/areas.cmake): each row is refused by the configure, or by the
    build view with the problems it names."""
    if not shutil.which("cmake") or not shutil.which("ninja"):
        print("check-layers self-test: no cmake or ninja; the build forms were not checked")
        return 1
    areas_cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "areas.cmake")
    base = {
        "src/lib/a.hpp": "",
        "src/lib/a.cpp": '#include "lib/a.hpp"\nint a() { return 0; }\n',
        "src/net/n.hpp": "namespace net { int n(); }\n",
        "src/net/n.cpp": '#include "lib/a.hpp"\nnamespace net { int n() { return 1; } }\n',
        "other/up.cpp": '#include "net/n.hpp"\nint up() { return net::n(); }\n',
        "bench/up.cpp": '#include "net/n.hpp"\nint bench_up() { return net::n(); }\n',
    }
    calls = 'area "lib" uses net::n() of area "net", which it may not call'
    reads = 'reads src/net/n.hpp of "net", which "lib" may not include'
    # (name, CMake lines appended, files besides the base, the configure's refusal or None, problems)
    rows = [
        ("whole", "", {}, None, []),
        ("a unit of another folder in an area's library",
         "target_sources(morvex_lib PRIVATE ${CMAKE_SOURCE_DIR}/bench/up.cpp)", {}, None,
         ['bench/up.cpp: compiled into the library of area "lib", though it is not a file of src/lib/',
          f"bench/up.cpp: {reads}", calls]),
        ("a generated unit in an area's library",
         "add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/gen.cpp COMMAND ${CMAKE_COMMAND} -E copy "
         "${CMAKE_SOURCE_DIR}/other/up.cpp ${CMAKE_BINARY_DIR}/gen.cpp DEPENDS ${CMAKE_SOURCE_DIR}/other/up.cpp)\n"
         "target_sources(morvex_lib PRIVATE ${CMAKE_BINARY_DIR}/gen.cpp)", {}, None,
         [f"build/gen.cpp: {reads}", calls]),
        ("an object a custom command made, in an area's archive",
         "add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/up.o COMMAND ${CMAKE_CXX_COMPILER} -c -I${CMAKE_SOURCE_DIR}/src "
         "${CMAKE_SOURCE_DIR}/other/up.cpp -o ${CMAKE_BINARY_DIR}/up.o DEPENDS ${CMAKE_SOURCE_DIR}/other/up.cpp)\n"
         "target_sources(morvex_lib PRIVATE ${CMAKE_BINARY_DIR}/up.o)", {}, None, [calls]),
        ("inline code of an upper area carried weak",
         "", {"src/lib/w.cpp": "namespace net { inline int w(int v) { return v * 3; } }\n"
                               "int lw(int v) { return net::w(v); }\n"}, None,
         ['area "lib" carries net::w(int) of area "net" (inline code or a template), which it may not call']),
        ("a template of an upper area carried weak",
         "", {"src/lib/w.cpp": "namespace net { template <class T> T twice(T v) { return v + v; } }\n"
                               "int lw(int v) { return net::twice(v); }\n"}, None,
         ['area "lib" carries int net::twice<int>(int) of area "net" (inline code or a template), which it may not call']),
        ("a precompiled header on an area", "target_precompile_headers(morvex_lib PRIVATE ${CMAKE_SOURCE_DIR}/src/net/n.hpp)",
         {}, "morvex_lib has a precompiled header", []),
        ("a precompiled header on what an area links",
         "target_precompile_headers(morvex_thirdparty INTERFACE ${CMAKE_SOURCE_DIR}/src/net/n.hpp)", {},
         "morvex_thirdparty, which morvex_lib links, has a precompiled header", []),
        ("an area reached through a third-party target", "target_link_libraries(morvex_thirdparty INTERFACE morvex_net)",
         {}, 'morvex_lib reaches "morvex_net" through morvex_thirdparty', []),
        ("an area reached through a link option", "target_link_options(morvex_thirdparty INTERFACE $<TARGET_FILE:morvex_net>)",
         {}, "names a project library in its INTERFACE_LINK_OPTIONS", []),
        ("a link line appended to an area", "target_link_libraries(morvex_lib PUBLIC morvex_net)", {},
         'morvex_lib links "morvex_net", which the line of "lib"', []),
    ]

    def one(row):
        name, cmake_lines, extra, refusal, want = row
        root = tempfile.mkdtemp(prefix="check-layers-build-")
        try:
            for path, text in {**base, **extra}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\nproject(t LANGUAGES CXX)\n"
                        "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\nadd_library(morvex_thirdparty INTERFACE)\n"
                        "target_include_directories(morvex_thirdparty INTERFACE ${CMAKE_SOURCE_DIR}/src)\n"
                        'set(MORVEX_AREAS\n  "lib"\n  "net lib"\n)\n'
                        f"include({areas_cmake})\n{cmake_lines}\n")
            build = os.path.join(root, "build")
            cfg = subprocess.run(["cmake", "-S", root, "-B", build, "-G", "Ninja"], capture_output=True, text=True)
            said = " ".join((cfg.stdout + cfg.stderr).split())
            if refusal is not None:
                if cfg.returncode == 0:
                    return f"'{name}': configured, though it should be refused ({refusal})"
                if refusal not in said:
                    return f"'{name}': refused without naming it ({refusal}): {said[-600:]}"
                return None
            if cfg.returncode != 0:
                return f"'{name}': did not configure: {said[-600:]}"
            made = subprocess.run(["ninja", "-C", build], capture_output=True, text=True)
            if made.returncode != 0:
                return f"'{name}': did not build: {made.stdout[-600:]}"
            found = [p.replace(root + "/", "") for p in problems(root) + build_problems(root, build)]
            if found != want:
                return f"'{name}': got {found}, expected {want}"
            return None
        finally:
            shutil.rmtree(root, ignore_errors=True)

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        failures = [f for f in pool.map(one, rows) if f]
    for f in failures:
        print(f"check-layers self-test (build) {f}")
    return len(failures)


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() + build_self_test() else 0
    args = sys.argv[1:]
    build = None
    if "--build" in args:
        i = args.index("--build")
        build = args[i + 1]
        del args[i:i + 2]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(root)
    if build:
        found += build_problems(root, build)
    for p in found:
        print(p)
    if found:
        print(f"check-layers: {len(found)} problem(s); the area table and the includes disagree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
