#!/usr/bin/env bash
# Writes the winget manifests of a release's Windows Installer package:
#
#   packaging/winget-manifests.sh PACKAGE.msi BASE_URL OUT_DIR
#
# BASE_URL is the address of the folder the package is published in (the
# package's own address is BASE_URL followed by its file name). Writes, in
# the layout of the community repository,
# OUT_DIR/manifests/m/Mirovela/Mirovela/<version>/ with the version, the
# default locale (fr-FR) and the installer manifests. Everything they say
# of the package (version, SHA-256, product and upgrade codes) is read from
# the package itself, so that they describe exactly the file beside them.
# One package, two installers: per user (the package's default) and, with
# ALLUSERS=1, for the whole machine.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE.msi BASE_URL OUT_DIR" >&2; exit 2; }
msi=$1 base_url=$2 out=$3
for tool in msiinfo sha256sum; do
  command -v "$tool" >/dev/null || { echo "winget-manifests: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
[[ $base_url == https://* ]] || { echo "winget-manifests: the package's address must be https, not \"$base_url\"" >&2; exit 2; }
[[ $base_url == */ ]] || base_url="$base_url/"

# Schema 1.9.0: the current schema of the winget client and the community
# repository's validation when this was written; it has every field used
# here.
manifest_version=1.9.0
identifier=Mirovela.Mirovela
publisher=Mirovela
home=https://www.mirovela.fr/

property() {
  msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'
}
version=$(property ProductVersion)
product_code=$(property ProductCode)
upgrade_code=$(property UpgradeCode)
guid='^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$'
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "winget-manifests: $msi has no product version" >&2; exit 1; }
[[ $product_code =~ $guid && $upgrade_code =~ $guid ]] ||
  { echo "winget-manifests: $msi lacks its product or upgrade code" >&2; exit 1; }
sha256=$(sha256sum "$msi" | awk '{ print toupper($1) }')
url="$base_url$(basename "$msi")"

dir="$out/manifests/m/Mirovela/Mirovela/$version"
mkdir -p "$dir"

cat >"$dir/$identifier.yaml" <<EOF
PackageIdentifier: $identifier
PackageVersion: $version
DefaultLocale: fr-FR
ManifestType: version
ManifestVersion: $manifest_version
EOF

cat >"$dir/$identifier.locale.fr-FR.yaml" <<EOF
PackageIdentifier: $identifier
PackageVersion: $version
PackageLocale: fr-FR
Publisher: $publisher
PublisherUrl: $home
PackageName: Mirovela
PackageUrl: $home
License: Proprietary
ShortDescription: "L'application web Mirovela dans une fenêtre à elle, comme un programme installé."
Moniker: mirovela
ManifestType: defaultLocale
ManifestVersion: $manifest_version
EOF

# The same file serves both scopes; the machine's needs an elevated
# installer and ALLUSERS=1, which puts it into Program Files.
cat >"$dir/$identifier.installer.yaml" <<EOF
PackageIdentifier: $identifier
PackageVersion: $version
InstallerLocale: fr-FR
InstallerType: msi
UpgradeBehavior: install
ProductCode: "$product_code"
AppsAndFeaturesEntries:
- DisplayName: Mirovela
  Publisher: $publisher
  DisplayVersion: $version
  ProductCode: "$product_code"
  UpgradeCode: "$upgrade_code"
Installers:
- Architecture: x64
  Scope: user
  InstallerUrl: $url
  InstallerSha256: $sha256
- Architecture: x64
  Scope: machine
  InstallerUrl: $url
  InstallerSha256: $sha256
  InstallerSwitches:
    Custom: ALLUSERS=1
  ElevationRequirement: elevationRequired
ManifestType: installer
ManifestVersion: $manifest_version
EOF
