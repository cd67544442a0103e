#!/usr/bin/env python3
"""The Windows program's third-party notices against what the program
carries: the WebView2 SDK's licence, word for word, when the SDK's loader is
inside the program; winpthreads' and the mingw-w64 runtime's notices, as
Debian's copyright file gives them, when the linker's map shows their
archives' members linked; nlohmann/json's when one of the program's sources
includes it (the build's record of headers, ninja -t deps); and nothing
else.

Usage: notices_test.py PROGRAM.exe LINK.map NOTICES.txt SDK_DIR BUILD_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def copyrights(package, prefixes):
    """The Copyright lines of the Debian copyright file's paragraphs whose
    Files begin with one of the prefixes."""
    text = Path(f"/usr/share/doc/{package}/copyright").read_text(encoding="utf-8")
    found = []
    for block in re.split(r"\n\s*\n", text):
        files = re.search(r"^Files:(.*(?:\n[ \t].*)*)", block, re.M)
        holder = re.search(r"^Copyright:(.*(?:\n[ \t].*)*)", block, re.M)
        if files and holder and any(f.startswith(p) for f in files.group(1).split() for p in prefixes):
            found += [line.strip() for line in holder.group(1).split("\n") if line.strip()]
    return found


def main():
    program, link_map, notices, sdk, build = (Path(a) for a in sys.argv[1:6])
    text = notices.read_text(encoding="utf-8")
    sections = re.findall(r"^={72}\n(.*)\n={72}$", text, re.M)
    expected = 0

    loader = (sdk / "build" / "native" / "x64" / "WebView2Loader.dll").read_bytes()
    if loader in program.read_bytes():
        expected += 1
        licence = (sdk / "LICENSE.txt").read_text(encoding="utf-8-sig").replace("\r\n", "\n").strip()
        check(licence in text, "the program carries the SDK's loader: the notices hold the SDK's licence word for word")
        check(any("WebView2" in s for s in sections), "a section for the WebView2 loader")
    else:
        check(not any("WebView2" in s for s in sections), "no WebView2 section for a program without the SDK's loader")

    members = set(re.findall(r"([^\s/()]+\.a)\(([^)]*)\)", link_map.read_text(encoding="utf-8", errors="replace")))
    for title, linked, package, prefixes in (
            ("winpthreads", any(m.startswith("libwinpthread") for _, m in members), "mingw-w64-x86-64-dev",
             ("mingw-w64-libraries/winpthreads/*", "mingw-w64-libraries/winpthreads/include/",
              "mingw-w64-libraries/winpthreads/src/")),
            ("mingw-w64 runtime", any(a in ("libmingwex.a", "libmingw32.a") for a, _ in members),
             "mingw-w64-x86-64-dev", ("mingw-w64-crt/gdtoa/",))):
        has = any(s.startswith(title) for s in sections)
        check(has == linked, f"{title}: linked {linked}, in the notices {has}")
        expected += linked
        for holder in copyrights(package, prefixes) if linked else []:
            check(holder in text, f"{title}: the notices name the copyright {holder!r}")
    check(any(m.startswith("libwinpthread") for _, m in members), "the map shows winpthreads (the test reads the map)")

    deps = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True, capture_output=True, text=True).stdout
    json_used, current = False, False
    for line in deps.split("\n"):
        if line and not line.startswith(" "):
            current = re.match(r"src/CMakeFiles/(mirovela_win|mirovela_portable)\.dir/", line) is not None
        elif current and line.strip().endswith("/nlohmann/json.hpp"):
            json_used = True
    has = any(s.startswith("nlohmann/json") for s in sections)
    check(has == json_used, f"nlohmann/json: compiled in {json_used}, in the notices {has}")
    expected += json_used
    for holder in copyrights("nlohmann-json3-dev", ("*", "include/")) if json_used else []:
        check(holder in text, f"nlohmann/json: the notices name the copyright {holder!r}")

    check(len(sections) == expected, f"{expected} sections, one for each thing carried, not {sections}")
    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        sys.exit(1)
    print(f"notices: all passed ({', '.join(sections)})")


if __name__ == "__main__":
    main()
