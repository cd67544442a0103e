#!/usr/bin/env bash
# Builds the Windows Installer package of a program with wixl (msitools).
#
#   packaging/build-msi.sh PROGRAM VERSION OUT.msi
#
# PROGRAM is the mirovela.exe to install (signed already, for a release);
# VERSION is major.minor.build, as Windows Installer compares it (each at
# most 255.255.65535). The icon is drawn from resources/icon.svg, as the
# program's own is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM VERSION OUT.msi" >&2; exit 2; }
program=$1 version=$2 out=$3

if [[ ! $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] ||
   ((10#${BASH_REMATCH[1]} > 255 || 10#${BASH_REMATCH[2]} > 255 || 10#${BASH_REMATCH[3]} > 65535)); then
  echo "build-msi: \"$version\" is not a package version (major.minor.build, at most 255.255.65535)" >&2
  exit 2
fi
[ -f "$program" ] || { echo "build-msi: no program at $program" >&2; exit 2; }
for tool in wixl msibuild rsvg-convert python3; do
  command -v "$tool" >/dev/null || { echo "build-msi: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes source files by paths relative to where it runs.
cp "$program" "$work/mirovela.exe"
pngs=()
for size in 16 24 32 48 256; do
  rsvg-convert -w $size -h $size -f png -o "$work/icon-$size.png" "$root/resources/icon.svg"
  pngs+=("$work/icon-$size.png")
done
python3 "$root/packaging/make_ico.py" "$work/mirovela.ico" "${pngs[@]}"

(cd "$work" && wixl -a x64 -D Version="$version" -D Program=mirovela.exe -D Icon=mirovela.ico \
                    -o package.msi "$root/packaging/mirovela.wxs")

# What wixl 0.101 cannot say in the source:
# - the strings' code page: its tables are written in Windows-1252 but
#   marked neutral, which a system with another code page would misread;
# - a package of the same version replaces the installed one (inclusive
#   maximum on the upgrade row) rather than installing beside it, as every
#   build has a product code of its own;
# - the older product is removed before this one is installed (after
#   InstallValidate), not after it is finished, so that nothing of the old
#   one outlives the upgrade.
upgrade_code=$(msiinfo export "$work/package.msi" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
printf '\r\n\r\n1252\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
msibuild "$work/package.msi" \
  -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')" \
  -q "UPDATE InstallExecuteSequence SET Sequence = 1401 WHERE Action = 'RemoveExistingProducts'" \
  -i "$work/_ForceCodepage.idt"

mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
