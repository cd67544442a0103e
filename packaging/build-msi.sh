#!/usr/bin/env bash
# Builds the Windows Installer package of a program with wixl (msitools).
#
#   packaging/build-msi.sh PROGRAM ICON NOTICES VERSION OUT.msi
#
# PROGRAM is the mirovela.exe to install (signed already, for a release);
# NOTICES its third-party notices, installed beside it
# (build/windows/THIRD-PARTY-NOTICES.txt);
# ICON the package's .ico, the one the Windows build makes from the
# program's own icon images (build/windows/resources/mirovela.ico);
# VERSION is major.minor.build, as Windows Installer compares it (each at
# most 255.255.65535).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 5 ] || { echo "usage: $0 PROGRAM ICON NOTICES VERSION OUT.msi" >&2; exit 2; }
program=$1 icon=$2 notices=$3 version=$4 out=$5

# At most 3, 3 and 5 digits first: bash's arithmetic would wrap a longer
# number into range.
if [[ ! $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
   ((10#${BASH_REMATCH[1]} > 255 || 10#${BASH_REMATCH[2]} > 255 || 10#${BASH_REMATCH[3]} > 65535)); then
  echo "build-msi: \"$version\" is not a package version (major.minor.build, at most 255.255.65535)" >&2
  exit 2
fi
[ -f "$program" ] || { echo "build-msi: no program at $program" >&2; exit 2; }
[ -f "$icon" ] || { echo "build-msi: no icon at $icon" >&2; exit 2; }
[ -s "$notices" ] || { echo "build-msi: no third-party notices at $notices" >&2; exit 2; }
for tool in wixl msibuild msiinfo; do
  command -v "$tool" >/dev/null || { echo "build-msi: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes source files by paths relative to where it runs.
cp "$program" "$work/mirovela.exe"
cp "$icon" "$work/mirovela.ico"
cp "$notices" "$work/notices.txt"

(cd "$work" && wixl -a x64 -D Version="$version" -D Program=mirovela.exe -D Icon=mirovela.ico -D Notices=notices.txt \
                    -o package.msi "$root/packaging/mirovela.wxs")

# What wixl 0.101 cannot say in the source:
# - the strings' code page: its tables are written in Windows-1252 but
#   marked neutral, which a system with another code page would misread;
# - a package of the same version replaces the installed one (inclusive
#   maximum on the upgrade row) rather than installing beside it, as every
#   build has a product code of its own;
# - the older product is removed before this one is installed (after
#   InstallValidate), not after it is finished, so that nothing of the old
#   one outlives the upgrade;
# - the summary's language (its template), which wixl leaves at 1033
#   whatever the product's language is;
# - the folders around the program's and the shortcut's that an install
#   may have made are removed on uninstall when left empty (RemoveFolder
#   of another folder than the component's);
# - the shortcut's AppUserModelID (MsiShortcutProperty, a table wixl does
#   not know), the one the program sets for its process, so that taskbar
#   pins hold whichever scope installed it;
# - the registry root HKMU (-1: HKCU per user, HKLM for all users), which
#   wixl 0.101 writes as 4, a root that does not exist;
# - the summary's title, which wixl writes in English whatever the
#   product's language.
upgrade_code=$(msiinfo export "$work/package.msi" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
printf '\r\n\r\n1252\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
msibuild "$work/package.msi" \
  -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')" \
  -q "UPDATE InstallExecuteSequence SET Sequence = 1401 WHERE Action = 'RemoveExistingProducts'" \
  -q "UPDATE Registry SET Root = -1 WHERE Component_ = 'Program'" \
  -q "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('RemoveUserProgramsFolder', 'Program', 'UserProgramsFolder', 2)" \
  -q "CREATE TABLE \`MsiShortcutProperty\` (\`MsiShortcutProperty\` CHAR(72) NOT NULL, \`Shortcut_\` CHAR(72) NOT NULL, \`PropertyKey\` CHAR(0) NOT NULL, \`PropVariantValue\` CHAR(0) NOT NULL PRIMARY KEY \`MsiShortcutProperty\`)" \
  -q "INSERT INTO MsiShortcutProperty (MsiShortcutProperty, Shortcut_, PropertyKey, PropVariantValue) VALUES ('StartMenuShortcutAppId', 'StartMenuShortcut', '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5', 'Mirovela.Mirovela')" \
  -i "$work/_ForceCodepage.idt"
msibuild "$work/package.msi" -s "Mirovela $version" Mirovela "x64;1036"
# msibuild sets no title; libmsi's own bindings do (Debian's Python holds
# Debian's GObject bindings).
/usr/bin/python3 - "$work/package.msi" <<'EOF'
import sys
import gi
gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi
database = Libmsi.Database.new(sys.argv[1], Libmsi.DbFlags.TRANSACT, None)
summary = Libmsi.SummaryInfo.new(database, 20)
summary.set_string(Libmsi.Property.TITLE, "Base de données d'installation")
summary.persist()
database.commit()
EOF

mkdir -p "$(dirname "$out")"
mv "$work/package.msi" "$out"
