#!/usr/bin/env python3
"""Writes the winget manifests of a release's Windows Installer package.

  winget_manifests.py PACKAGE.msi BASE_URL OUT_DIR RELEASE_DATE NOTES

BASE_URL is the https address of the folder the package is published in
(the package's own address is BASE_URL followed by its file name, and the
third-party notices are published beside it); RELEASE_DATE is YYYY-MM-DD;
NOTES the release notes file (lines "en: ..." and "fr: ..."). Writes, in the
layout of the community repository,
OUT_DIR/manifests/m/Mirovela/Mirovela/<version>/ with the version, the
default locale (fr-FR), an en-US locale and the installer manifests.
Everything they say of the package (version, SHA-256, product and upgrade
codes, manufacturer, addresses) is read from the package itself, so that
they describe exactly the file beside them. One package, two installers: per
user (the package's default) and, with ALLUSERS=1, for the whole machine.
The files are written by a YAML library, so that no value can change their
structure.
"""
import datetime
import hashlib
import re
import subprocess
import sys
import urllib.parse
from pathlib import Path

import yaml

# Schema 1.9.0: the current schema of the winget client and the community
# repository's validation when this was written; it has every field used.
MANIFEST_VERSION = "1.9.0"
IDENTIFIER = "Mirovela.Mirovela"
# The program runs only on Windows 10 or later, with Microsoft's WebView2
# runtime, which winget installs first.
MINIMUM_OS = "10.0.0.0"
RUNTIME = "Microsoft.EdgeWebView2Runtime"
NOTICES = "THIRD-PARTY-NOTICES.txt"
# What Windows Installer can compare: major.minor.build, at most
# 255.255.65535.
VERSION_LIMITS = (255, 255, 65535)

TEXTS = {
    "fr-FR": {
        "ShortDescription": "L'application web Mirovela dans une fenêtre à elle, comme un programme installé.",
        "Description": (
            "Mirovela ouvre l'application web Mirovela dans sa propre fenêtre, avec son titre et son "
            "icône, comme un programme installé. La session est gardée d'un démarrage à l'autre, et les "
            "liens qui sortent de l'application s'ouvrent dans le navigateur par défaut. Il lui faut le "
            "runtime Microsoft Edge WebView2, que winget installe d'abord."),
        "Tags": ["mirovela", "application-web", "bureautique"],
        "InstallationNotes": (
            "Le dossier d'installation est fixé : %LOCALAPPDATA%\\Programs\\Mirovela pour l'utilisateur, "
            "%ProgramFiles%\\Mirovela pour tous les utilisateurs (--scope machine). L'option --location "
            "est sans effet : le programme s'installe toujours dans ce dossier."),
    },
    "en-US": {
        "ShortDescription": "The Mirovela web application in a window of its own, as an installed program.",
        "Description": (
            "Mirovela opens the Mirovela web application in a window of its own, with its title and icon, "
            "as an installed program. The session is kept between starts, and links that leave the "
            "application open in the default browser. It needs Microsoft's Edge WebView2 runtime, which "
            "winget installs first."),
        "Tags": ["mirovela", "web-app", "office"],
        "InstallationNotes": (
            "The install folder is fixed: %LOCALAPPDATA%\\Programs\\Mirovela for the user, "
            "%ProgramFiles%\\Mirovela for all users (--scope machine). The --location option has no "
            "effect: the program is always installed into that folder."),
    },
}


def fail(message):
    sys.exit(f"winget-manifests: {message}")


def msi_properties(msi):
    out = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True).stdout
    rows = out.decode("cp1252").replace("\r", "").split("\n")[3:]
    return dict(row.split("\t", 1) for row in rows if "\t" in row)


def https_folder(url):
    """The address of a published folder, ending in a slash; refused unless
    it is an absolute https address with a host and nothing that a client
    would read differently (credentials, query, fragment, blanks)."""
    parsed = urllib.parse.urlsplit(url)
    if (parsed.scheme != "https" or not parsed.hostname or parsed.username or parsed.password
            or parsed.query or parsed.fragment or re.search(r"[\s\x00-\x1f\x7f]", url)):
        fail(f"the package's address must be an https address of a folder, not {url!r}")
    return url if url.endswith("/") else url + "/"


def notes(path):
    found = {}
    for line in Path(path).read_text(encoding="utf-8").split("\n"):
        key, sep, value = line.partition(": ")
        if sep and key in ("en", "fr"):
            found[key] = value.strip()
    if set(found) != {"en", "fr"} or not all(found.values()):
        fail(f"{path} lacks the release notes in English and French")
    return {"en-US": found["en"], "fr-FR": found["fr"]}


def main():
    if len(sys.argv) != 6:
        sys.exit(f"usage: {sys.argv[0]} PACKAGE.msi BASE_URL OUT_DIR RELEASE_DATE NOTES")
    msi, base_url, out, release_date, notes_path = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), sys.argv[4], sys.argv[5]
    base_url = https_folder(base_url)
    try:
        date = datetime.date.fromisoformat(release_date)
    except ValueError:
        fail(f"{release_date!r} is not a date (YYYY-MM-DD)")
    release_notes = notes(notes_path)

    props = msi_properties(msi)
    version = props.get("ProductVersion", "")
    parts = version.split(".")
    if (len(parts) != 3 or not all(p.isdigit() for p in parts)
            or any(int(p) > limit for p, limit in zip(parts, VERSION_LIMITS))):
        fail(f"{msi} has no package version (major.minor.build, at most 255.255.65535): {version!r}")
    guid = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
    product_code, upgrade_code = props.get("ProductCode", ""), props.get("UpgradeCode", "")
    if not guid.fullmatch(product_code) or not guid.fullmatch(upgrade_code):
        fail(f"{msi} lacks its product or upgrade code")
    publisher, name = props.get("Manufacturer"), props.get("ProductName")
    home, support = props.get("ARPURLINFOABOUT"), props.get("ARPHELPLINK")
    if not publisher or not name or not home or not support:
        fail(f"{msi} lacks its manufacturer, name or addresses")
    sha256 = hashlib.sha256(msi.read_bytes()).hexdigest().upper()

    folder = out / "manifests" / IDENTIFIER[0].lower() / Path(*IDENTIFIER.split(".")) / version
    folder.mkdir(parents=True, exist_ok=True)
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}

    def write(file_name, kind, fields):
        data = {**common, **fields, "ManifestType": kind, "ManifestVersion": MANIFEST_VERSION}
        header = (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}"
                  ".schema.json\n")
        text = yaml.safe_dump(data, allow_unicode=True, sort_keys=False, width=1 << 16)
        (folder / file_name).write_text(header + text, encoding="utf-8")

    write(f"{IDENTIFIER}.yaml", "version", {"DefaultLocale": "fr-FR"})
    for locale, kind in (("fr-FR", "defaultLocale"), ("en-US", "locale")):
        texts = TEXTS[locale]
        fields = {
            "PackageLocale": locale,
            "Publisher": publisher,
            "PublisherUrl": home,
            "PublisherSupportUrl": support,
            "Author": publisher,
            "PackageName": name,
            "PackageUrl": home,
            # No licence file in the repository: the program is proprietary.
            # What is published beside it says under which licences the code
            # of others inside it comes.
            "License": "Proprietary",
            "LicenseUrl": base_url + NOTICES,
            "Copyright": f"Copyright (c) {date.year} {publisher}",
            "ShortDescription": texts["ShortDescription"],
            "Description": texts["Description"],
            "Tags": texts["Tags"],
            "ReleaseNotes": release_notes[locale],
            "InstallationNotes": texts["InstallationNotes"],
        }
        if kind == "defaultLocale":
            fields["Moniker"] = "mirovela"
        write(f"{IDENTIFIER}.locale.{locale}.yaml", kind, fields)

    url = base_url + msi.name
    installer = {"Architecture": "x64", "InstallerUrl": url, "InstallerSha256": sha256}
    # The same file serves both scopes; the machine's needs an elevated
    # installer and ALLUSERS=1, which puts it into Program Files.
    write(f"{IDENTIFIER}.installer.yaml", "installer", {
        "InstallerLocale": "fr-FR",
        "MinimumOSVersion": MINIMUM_OS,
        "InstallerType": "msi",
        "UpgradeBehavior": "install",
        "ReleaseDate": date.isoformat(),
        "Dependencies": {"PackageDependencies": [{"PackageIdentifier": RUNTIME}]},
        "ProductCode": product_code,
        "AppsAndFeaturesEntries": [{"DisplayName": name, "Publisher": publisher, "DisplayVersion": version,
                                    "ProductCode": product_code, "UpgradeCode": upgrade_code}],
        "Installers": [
            {**installer, "Scope": "user"},
            {**installer, "Scope": "machine", "InstallerSwitches": {"Custom": "ALLUSERS=1"},
             "ElevationRequirement": "elevationRequired"},
        ],
    })


if __name__ == "__main__":
    main()
