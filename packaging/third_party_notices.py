#!/usr/bin/env python3
"""Writes the third-party notices of a built program: the copyright notices
and licence conditions of the code of others that it carries, taken from
where that code comes from (the WebView2 SDK's own LICENSE.txt, Debian's
machine-readable copyright files of the packages it was built from), never
retyped.

  third_party_notices.py OUT [--loader SDK_DIR] [--link-map MAP] [--json]

--loader SDK_DIR   the program carries the SDK's WebView2Loader.dll
--link-map MAP     the linker's map of the program: the static libraries it
                   names (winpthreads, the mingw-w64 runtime) are included
--json             the program is compiled with nlohmann/json
"""
import argparse
import re
import sys
from pathlib import Path

DOC = Path("/usr/share/doc")

# What may be linked, whose licence asks for its notice in a binary
# redistribution: (title, Debian package, the archive members that show it
# in a link map, the copyright file's Files patterns that cover what is
# linked). mingw-w64 ships winpthreads as libwinpthread.a and, under the
# name the compiler driver links, libpthread.a.
# The GCC runtime (libstdc++, libgcc) is under the GCC Runtime Library
# Exception, which asks for no notice.
STATIC_LIBRARIES = [
    ("winpthreads (mingw-w64)", "mingw-w64-x86-64-dev", r"lib(win)?pthread\.a\(libwinpthread",
     ("mingw-w64-libraries/winpthreads/*", "mingw-w64-libraries/winpthreads/include/",
      "mingw-w64-libraries/winpthreads/src/")),
    ("mingw-w64 runtime", "mingw-w64-x86-64-dev", r"lib(mingwex|mingw32|moldname)\.a\(",
     ("*", "mingw-w64-crt/*", "mingw-w64-crt/gdtoa/")),
]
JSON = ("nlohmann/json", "nlohmann-json3-dev", ("*", "include/"))


def paragraphs(text):
    """The paragraphs of a Debian copyright file, as dicts of field to
    value (continuation lines kept, their leading space removed)."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text):
        fields, key = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line[1:]
            elif ":" in line:
                key, _, value = line.partition(":")
                key = key.strip()
                fields[key] = value.strip()
        if fields:
            result.append(fields)
    return result


def debian_notice(package, patterns):
    """The paragraphs of a package's copyright file whose Files match one of
    the patterns (exactly, or as a prefix when the pattern ends in /), with
    the full text of each licence they name."""
    path = DOC / package / "copyright"
    parts = paragraphs(path.read_text(encoding="utf-8"))
    if not parts or not parts[0].get("Format", "").rstrip("/").endswith("copyright-format/1.0"):
        sys.exit(f"third_party_notices: {path} is not a machine-readable copyright file")
    licences = {p["License"].split("\n")[0].strip(): p["License"] for p in parts
                if "License" in p and "Files" not in p and "Format" not in p}
    chosen = []
    for p in parts:
        files = p.get("Files", "").split()
        if any(f == pat or (pat.endswith("/") and f.startswith(pat)) for f in files for pat in patterns):
            chosen.append(p)
    if not chosen:
        sys.exit(f"third_party_notices: {path} has no paragraph for {patterns}")
    out, named = [], []
    for p in chosen:
        out.append("Files: " + " ".join(p["Files"].split()))
        out.append("Copyright: " + p.get("Copyright", "").replace("\n", "\n  "))
        licence = p.get("License", "")
        name = licence.split("\n")[0].strip()
        out.append("License: " + name)
        if "\n" in licence:  # the text is given in the paragraph itself
            out.append(indent(licence.split("\n", 1)[1]))
        else:
            named.append(name)
        out.append("")
    for name in dict.fromkeys(named):
        for single in re.split(r"\s+(?:and|or)\s+", name):
            text = licences.get(single)
            if text is None or "\n" not in text:
                sys.exit(f"third_party_notices: {path} names the licence {single} without its text")
            out.append(f"License {single}:")
            out.append(indent(text.split("\n", 1)[1]))
            out.append("")
    return "\n".join(out), path


def indent(text):
    # Debian writes an empty line of a licence as " ."
    return "\n".join("    " + ("" if line.strip() == "." else line) for line in text.split("\n")).rstrip()


def linked_members(map_path):
    """The archive members a GNU ld map file says were linked, as
    "libname.a(member.o)"."""
    members = set()
    for line in Path(map_path).read_text(encoding="utf-8", errors="replace").split("\n"):
        members.update(re.findall(r"([^\s/()]+\.a\([^)]*\))", line))
    return members


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--loader")
    parser.add_argument("--link-map")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()

    sections = []
    if args.loader:
        licence = Path(args.loader) / "LICENSE.txt"
        text = licence.read_text(encoding="utf-8-sig").replace("\r\n", "\n").strip()
        if "Microsoft Corporation" not in text:
            sys.exit(f"third_party_notices: {licence} is not Microsoft's licence")
        sections.append(("Microsoft Edge WebView2 loader (WebView2Loader.dll, carried inside the program)",
                         f"From the NuGet package Microsoft.Web.WebView2, {licence.name}:", text))
    if args.link_map:
        members = linked_members(args.link_map)
        if not members:
            sys.exit(f"third_party_notices: {args.link_map} names no static library")
        for title, package, member, patterns in STATIC_LIBRARIES:
            archives = sorted({m.split("(")[0] for m in members if re.match(member, m)})
            if archives:
                text, path = debian_notice(package, patterns)
                sections.append((f"{title}, linked statically ({', '.join(archives)})", f"From {path}:", text))
    if args.json:
        title, package, patterns = JSON
        text, path = debian_notice(package, patterns)
        sections.append((f"{title}, compiled into the program", f"From {path}:", text))

    lines = ["Third-party notices", "",
             "This program contains the following software of others, under the",
             "licences below, whose notices and conditions are reproduced here as",
             "those licences require.", ""]
    for title, source, text in sections:
        lines += ["=" * 72, title, "=" * 72, "", source, "", text.rstrip(), ""]
    Path(args.out).write_text("\n".join(lines), encoding="utf-8")


if __name__ == "__main__":
    main()
