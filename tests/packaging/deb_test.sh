#!/usr/bin/env bash
# The Debian package of the Linux program, made from the native tree as
# `make deb` makes it (into a folder of the test's own), against what
# Debian and the software centres check:
# - lintian --pedantic: no error, warning or pedantic tag;
# - appstreamcli validate --no-net accepts the metainfo, desktop-file-validate
#   the desktop entry;
# - the control fields, the version from VERSION, a Depends that lists only
#   libraries the program uses (no unused direct dependency);
# - the program hardened (stack protector, fortified build, full RELRO,
#   BIND_NOW, PIE);
# - one id for the metainfo, the desktop entry and the icons, and a window
#   class (the program's file name) that the desktop entry matches;
# - the copyright, changelog and manual page Debian asks for, the copyright
#   listing what the program compiles in of others (nlohmann/json) with
#   Debian's own terms for it;
# - the metainfo's requirements, developer and release description;
# - reproducible: two runs of packaging/linux/make-deb.sh (what `make deb`
#   runs) give the same bytes, every file's time the last commit's.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR APP_ID
set -uo pipefail
build=$1 root=$2 id=$3
version=$(head -n 1 "$root/VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in cpack git ninja lintian appstreamcli desktop-file-validate dpkg-deb dpkg-parsechangelog readelf ldd; do
  command -v "$tool" >/dev/null || { echo "deb_test: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

# Twice, a second apart, as `make deb` makes it.
for run in first second; do
  (unset SOURCE_DATE_EPOCH && "$root/packaging/linux/make-deb.sh" "$build" "$work/$run") >"$work/$run.log" 2>&1 ||
    { cat "$work/$run.log" >&2; echo "deb_test: make-deb.sh failed" >&2; exit 1; }
  [ $run = second ] || sleep 1.1
done
deb="$work/first/mirovela_${version}_amd64.deb"
[ -f "$deb" ] || { echo "deb_test: no $deb ($(ls "$work/first"))" >&2; exit 1; }
cmp "$deb" "$work/second/mirovela_${version}_amd64.deb" ||
  fail "two packages of one commit differ: $(diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$work/second/mirovela_${version}_amd64.deb") | head -4)"
commit_time=$(git -C "$root" log -1 --format=%ct)
dpkg-deb --fsys-tarfile "$deb" >"$work/data.tar"
python3 - "$work/data.tar" "$commit_time" <<'EOF' || fail "the package's files do not carry the last commit's time"
import sys, tarfile
times = {m.name: m.mtime for m in tarfile.open(sys.argv[1])}
other = {n: t for n, t in times.items() if t != int(sys.argv[2])}
print("\n".join(f"  {n}: {t}" for n, t in list(other.items())[:5]), file=sys.stderr)
sys.exit(1 if not times or other else 0)
EOF
x="$work/x"
dpkg-deb -x "$deb" "$x"

# --- what Debian's and AppStream's tools say ---
lintian --pedantic --display-info --display-experimental "$deb" >"$work/lintian.log" 2>"$work/lintian.err"
echo "lintian --pedantic:"
sed 's/^/  /' "$work/lintian.log"
if grep -q -E '^[EWP]: ' "$work/lintian.log"; then fail "lintian reports errors, warnings or pedantic tags"; fi

metainfo="$x/usr/share/metainfo/$id.metainfo.xml"
desktop="$x/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || fail "appstreamcli validate: $(cat "$work/appstream.log")"
echo "appstreamcli validate --no-net:"
sed 's/^/  /' "$work/appstream.log"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"
[ ! -s "$work/desktop.log" ] || fail "desktop-file-validate says: $(cat "$work/desktop.log")"

# --- the control fields ---
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mirovela ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), VERSION says $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Homepage)" = https://www.mirovela.fr/ ] || fail "Homepage: $(field Homepage)"
synopsis=$(field Description | head -n 1)
[[ ${synopsis,,} != mirovela* ]] || fail "the synopsis begins with the package's name: $synopsis"
[ "$(field Description | tail -n +2 | grep -c -v '^ *\.\?$')" -ge 3 ] || fail "the extended description is empty or too short"
depends=$(field Depends)
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

# --- only what the program uses, hardened ---
program="$x/usr/bin/mirovela"
ldd -u -r "$program" >"$work/unused.log" 2>&1
grep -q 'Unused direct dependencies' "$work/unused.log" && fail "libraries needed but unused: $(cat "$work/unused.log")"
dynamic=$(readelf -d "$program")
[[ $dynamic == *"(FLAGS)"*BIND_NOW* || $dynamic =~ FLAGS_1\)[^$'\n']*NOW ]] || fail "the program is not linked with BIND_NOW"
[[ $dynamic =~ FLAGS_1\)[^$'\n']*PIE ]] || fail "the program is not position-independent"
# (Captured first: grep -q leaving early would fail the pipe.)
segments=$(readelf -W -l "$program")
symbols=$(readelf -W --dyn-syms "$program")
[[ $segments == *GNU_RELRO* ]] || fail "the program has no RELRO segment"
[[ $symbols == *' __stack_chk_fail@'* ]] || fail "the program has no stack protector"
# The fortified build shows in the flags of every source of the program.
python3 - "$build/compile_commands.json" <<'EOF' || fail "sources of the program built without Debian's hardening flags"
import json, sys
commands = [c for c in json.load(open(sys.argv[1]))
            if "/mirovela.dir/" in c.get("output", c["command"]) or "/mirovela_portable.dir/" in c.get("output", c["command"])]
bad = [c["file"] for c in commands
       if not all(flag in c["command"] for flag in ("-D_FORTIFY_SOURCE=", "-fstack-protector-strong", "-Werror=format-security"))]
sys.exit(1 if not commands or bad else 0)
EOF

# --- one id; the window class the desktop entry matches ---
[ -f "$desktop" ] || fail "no desktop entry $id.desktop"
[ -f "$metainfo" ] || fail "no metainfo $id.metainfo.xml"
entry() { awk -F= -v key="$1" '$1 == key { sub(/^[^=]*=/, ""); print; exit }' "$desktop"; }
[ "$(entry Icon)" = "$id" ] || fail "the desktop entry's icon is $(entry Icon), not $id"
[ "$(entry Exec)" = mirovela ] || fail "Exec=$(entry Exec)"
# The window's class is the name of the program's file.
[ "$(entry StartupWMClass)" = "$(basename "$program")" ] || fail "StartupWMClass=$(entry StartupWMClass)"
for key in Name GenericName 'GenericName[fr]' Comment 'Comment[fr]' Keywords 'Keywords[fr]'; do
  [ -n "$(entry "$key")" ] || fail "the desktop entry has no $key"
done
[ "$(entry Comment)" != "$(entry Name)" ] || fail "the Comment only repeats the Name"
main_categories=$(entry Categories | tr ';' '\n' |
  grep -c -x -E 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility')
[ "$main_categories" -eq 1 ] || fail "$main_categories main categories in $(entry Categories), not one"
for size in 16 24 32 48 64 128 256; do
  png="$x/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png" 2>/dev/null)" = "$size $size" ] ||
    fail "no $size-pixel icon $id.png"
done
[ -f "$x/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon $id.svg"
[ -z "$(find "$x/usr/share/icons" -type f ! -name "$id.*")" ] || fail "icons under another name than $id"

python3 - "$metainfo" "$id" "$version" "$root/packaging/release-notes" <<'EOF' || fail "the metainfo"
import sys
import xml.etree.ElementTree as ET
path, app_id, version, notes_path = sys.argv[1:]
root = ET.parse(path).getroot()
lang = "{http://www.w3.org/XML/1998/namespace}lang"
problems = []
def expect(ok, what):
    if not ok:
        problems.append(what)
expect(root.get("type") == "desktop-application", "a desktop application")
expect(root.findtext("id") == app_id, f"id {app_id}")
expect(root.findtext("launchable[@type='desktop-id']") == app_id + ".desktop", "launchable is the desktop entry")
expect(root.findtext("provides/binary") == "mirovela", "provides the program")
summaries = {s.get(lang): s.text for s in root.findall("summary")}
expect(set(summaries) == {None, "fr"} and all(summaries.values()), f"summary in English and French: {summaries}")
paragraphs = {p.get(lang) for p in root.findall("description/p")}
expect(paragraphs == {None, "fr"}, f"description in English and French: {paragraphs}")
expect(root.find("content_rating[@type='oars-1.1']") is not None, "an OARS content rating")
releases = [r.get("version") for r in root.findall("releases/release")]
expect(releases[:1] == [version], f"the release is VERSION ({version}), not {releases}")
expect(root.findtext("url[@type='homepage']") == "https://www.mirovela.fr/", "the homepage")
expect(root.findtext("requires/internet") == "always", "requires the internet, always")
developer = root.find("developer")
expect(developer is not None and developer.get("id") == "fr.mirovela" and developer.findtext("name") == "Mirovela",
       "a developer with an id (fr.mirovela) and a name (Mirovela)")
expect(root.findtext("developer_name") in (None, "Mirovela"), "developer_name, if kept, says the same")
notes = {}
for line in open(notes_path, encoding="utf-8"):
    key, sep, value = line.partition(": ")
    if sep and key in ("en", "fr"):
        notes[None if key == "en" else "fr"] = value.strip()
release = root.find("releases/release")
described = {p.get(lang): p.text for p in release.findall("description/p")} if release is not None else {}
expect(len(notes) == 2 and described == notes, f"the release's description is the release notes: {described}")
for p in problems:
    print("metainfo:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

# --- what Debian asks of every package ---
doc="$x/usr/share/doc/mirovela"
[[ $(head -n 1 "$doc/copyright") == Format:*copyright-format/1.0/ ]] || fail "the copyright file is not machine-readable"
[ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
  fail "the changelog's version is not VERSION"
for gz in "$doc/changelog.gz" "$x/usr/share/man/man1/mirovela.1.gz"; do
  [ -f "$gz" ] || { fail "no $(basename "$gz")"; continue; }
  # No time or name in the header: the same sources give the same file.
  [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$(basename "$gz") carries a timestamp"
done
[[ $(gzip -dc "$x/usr/share/man/man1/mirovela.1.gz" | head -n 1) == '.TH MIROVELA 1 '* ]] || fail "the manual page is not mirovela(1)"
manual=$(gzip -dc "$x/usr/share/man/man1/mirovela.1.gz")
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' ENVIRONMENT FILES; do
  grep -q -x -F ".SH $section" <<<"$manual" || fail "the manual page has no $section section"
done
exit_status=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' <<<"$manual")
for code in 0 1; do
  grep -q -x -F ".B $code" <<<"$exit_status" || fail "EXIT STATUS does not explain status $code"
done

# The copyright file lists what the program compiles in of others, with the
# terms of Debian's copyright file for it, and only what it compiles in:
# nlohmann/json when one of the program's sources includes it (the build's
# own record of headers, ninja -t deps).
ninja -C "$build" -t deps >"$work/deps.log" 2>&1 || fail "ninja cannot list the headers of the build"
python3 - "$doc/copyright" /usr/share/doc/nlohmann-json3-dev/copyright "$work/deps.log" <<'EOF' || fail "the copyright file and what the program compiles in"
import re, sys
ours, theirs, deps = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
def paragraphs(text):
    return [dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n[ \t].*)*)", block, re.M)) for block in re.split(r"\n\s*\n", text)]
mine, debian = paragraphs(ours), paragraphs(theirs)
problems = []
# Which objects include the header, per the build's record.
json_used, current = False, None
for line in deps.split("\n"):
    if line and not line.startswith(" "):
        current = re.match(r"src/CMakeFiles/(mirovela|mirovela_portable)\.dir/", line) is not None
    elif current and line.strip().endswith("/nlohmann/json.hpp"):
        json_used = True
listed = [p for p in mine if p.get("Files", "").startswith("nlohmann-json3-dev/")]
if json_used != bool(listed):
    problems.append(f"nlohmann/json compiled in: {json_used}; listed in the copyright file: {bool(listed)}")
# Each of Debian's paragraphs for the library's own files, with its copyright.
wanted = [p for p in debian if p.get("Files", "").split()[:1] and
          (p["Files"].split()[0] == "*" or p["Files"].split()[0].startswith("include/"))]
for p in wanted if json_used else []:
    files = " ".join("nlohmann-json3-dev/" + f for f in p["Files"].split())
    match = [m for m in listed if m["Files"] == files]
    if not match or match[0].get("Copyright") != p.get("Copyright") or match[0].get("License") != p.get("License"):
        problems.append(f"no paragraph for {files} with Debian's copyright and licence")
# Every licence named has its text.
texts = {p["License"].split("\n")[0] for p in mine if "License" in p and "Files" not in p and "Format" not in p}
for p in mine:
    if "Files" in p and "\n" not in p["License"] and p["License"] not in texts:
        problems.append(f"the licence {p['License']} of {p['Files']} has no text")
for p in problems:
    print("copyright:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

[ $failures -eq 0 ] && echo "Debian package test: all passed"
exit $((failures > 0))
