#!/usr/bin/env python3
"""Writes the third-party notices of a built program: the copyright notices
and licence conditions of the code of others that it carries, taken from
where that code comes from (the WebView2 SDK's own LICENSE.txt, Debian's
machine-readable copyright files of the packages it was built from), never
retyped.

  third_party_notices.py OUT [--loader SDK_DIR] [--link-map MAP] [--json] [--dep5 HEAD]

--loader SDK_DIR   the program carries the SDK's WebView2Loader.dll
--link-map MAP     the linker's map of the program: the static libraries it
                   names (winpthreads, the mingw-w64 runtime) are included
--json             the program is compiled with nlohmann/json
--dep5 HEAD        OUT gets, instead of a notices file, the Debian
                   machine-readable copyright file HEAD (the program's own
                   terms) followed by the paragraphs for what the program
                   carries, their Files named under the Debian package's
                   name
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


def dep5_paragraphs(package, patterns):
    """The package's copyright paragraphs for what is carried, their Files
    under the package's own name, and the licences they name, as DEP-5
    paragraphs."""
    path = DOC / package / "copyright"
    parts = paragraphs(path.read_text(encoding="utf-8"))
    licences = {p["License"].split("\n")[0].strip(): p for p in parts
                if "License" in p and "Files" not in p and "Format" not in p}
    out, named = [], []

    def emit(fields):
        lines = []
        for key, value in fields.items():
            first, *rest = value.split("\n")
            lines.append(f"{key}: {first}".rstrip())
            lines += [" " + line if line.strip() else " ." for line in rest]
        out.append("\n".join(lines))

    for p in parts:
        files = p.get("Files", "").split()
        if any(f == pat or (pat.endswith("/") and f.startswith(pat)) for f in files for pat in patterns):
            emit({"Files": " ".join(f"{package}/{f}" for f in files), "Copyright": p.get("Copyright", ""),
                  "License": p["License"],
                  "Comment": f"Compiled into the program, from the Debian package {package} ({path})."})
            if "\n" not in p["License"]:
                named.append(p["License"].strip())
    for name in dict.fromkeys(named):
        if name not in licences:
            sys.exit(f"third_party_notices: {path} names the licence {name} without its text")
        emit({"License": licences[name]["License"]})
    return "\n\n".join(out)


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
    parser.add_argument("--dep5")
    args = parser.parse_args()

    if args.dep5:
        if args.loader or args.link_map or not args.json:
            sys.exit("third_party_notices: --dep5 lists nlohmann/json (--json) alone")
        head = Path(args.dep5).read_text(encoding="utf-8").rstrip("\n")
        Path(args.out).write_text(head + "\n\n" + dep5_paragraphs(JSON[1], JSON[2]) + "\n", encoding="utf-8")
        return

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
