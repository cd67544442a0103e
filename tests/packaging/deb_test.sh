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
# - the copyright, changelog and manual page Debian asks for.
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

for tool in cpack lintian appstreamcli desktop-file-validate dpkg-deb dpkg-parsechangelog readelf ldd; do
  command -v "$tool" >/dev/null || { echo "deb_test: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "deb_test: cpack failed" >&2; exit 1; }
deb="$work/mirovela_${version}_amd64.deb"
[ -f "$deb" ] || { echo "deb_test: no $deb ($(ls "$work"))" >&2; exit 1; }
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

python3 - "$metainfo" "$id" "$version" <<'EOF' || fail "the metainfo"
import sys
import xml.etree.ElementTree as ET
path, app_id, version = sys.argv[1:]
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

[ $failures -eq 0 ] && echo "Debian package test: all passed"
exit $((failures > 0))
