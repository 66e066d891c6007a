#!/usr/bin/env python3
"""Refuses process-wide objects that the end of the process would destroy.

Threads that are never joined (a game's watchers, a background refresh) may still use a static
container, string or document while the process ends; its destructor frees memory under them. Such
objects are held in `lib::Lasting<T>`, which never destroys them.

    scripts/check-statics.py [--self-test] [ROOT]
"""
import re
import sys
from pathlib import Path

TYPES = r"(?:std::(?:map|multimap|set|unordered_map|unordered_set|vector|deque|list|string|function|shared_ptr|unique_ptr)\b|(?:lib::|nlohmann::)?[Jj]son\b)"
# A function-local or class static of such a type (not a function returning one).
LOCAL = re.compile(r"^\s*static\s+(?:const\s+)?" + TYPES + r"[^(&*]*\s\w+\s*(?:[;={]|$)")
# A namespace-scope object of such a type (the code indents everything inside a function or class).
GLOBAL = re.compile(r"^(?:const\s+)?" + TYPES + r"(?:<[^&*()]*>)?\s+\w+\s*(?:[;={]|$)")


def problems(path, text):
    out = []
    for n, line in enumerate(text.splitlines(), 1):
        if "Lasting<" in line:
            continue
        if LOCAL.search(line) or GLOBAL.search(line):
            out.append(f"{path}:{n}: a static that the end of the process destroys; hold it in lib::Lasting: {line.strip()}")
    return out


def self_test():
    refused = [
        "    static std::map<std::string, int> cache;",
        "    static const std::set<std::string, std::less<>> known = {\"a\"};",
        "std::set<std::string> g_cancelled;",
        "std::string opener = \"xdg-open\";",
        "    static const Json null_value;",
    ]
    allowed = [
        "    static lib::Lasting<std::map<std::string, int>> cache;",
        "std::set<std::string>& g_cancelled = *g_cancelled_set;",
        "static std::string describe(int x) {",
        "std::vector<std::string> split(std::string_view s);",
        "    static std::mutex m;",
        "    std::map<std::string, int> local;",
        "static std::string quoted(const std::string& s);",
        "const std::string& kStagingPrefix = *kStagingPrefixText;",
    ]
    bad = [l for l in refused if not problems("x", l)] + [l for l in allowed if problems("x", l)]
    for l in bad:
        print(f"check-statics self-test: wrong answer for: {l}")
    return 1 if bad else 0


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--self-test" in sys.argv:
        return self_test()
    root = Path(args[0]) if args else Path(__file__).resolve().parent.parent
    found = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            found += problems(path.relative_to(root), path.read_text(errors="replace"))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
