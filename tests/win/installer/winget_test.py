#!/usr/bin/env python3
"""A release's winget manifests, every field against the files it describes:
the package (its SHA-256, and its product code, upgrade code, version and
manufacturer and addresses read back with msiinfo), VERSION, the release
notes (packaging/release-notes), the release's date, and the repository (no
licence file: the licence is "Proprietary"). The files are read with a YAML
library, so that a value that a hand-written file would have broken (one
with ": " or "#") shows as a changed value.

Usage: winget_test.py RELEASE_DIR REPOSITORY_ROOT BASE_URL RELEASE_DATE [NOTES]

NOTES is the release notes file the manifests were made from (by default
the repository's packaging/release-notes).
"""
import datetime
import hashlib
import re
import subprocess
import sys
from pathlib import Path

import yaml

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def msi_property(msi, name):
    out = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True).stdout
    for line in out.decode("cp1252").replace("\r", "").split("\n")[3:]:
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def load(path, allowed):
    """A manifest, refusing any key the schema does not know here: a
    misspelt field would be dropped by the client without a word."""
    text = path.read_text(encoding="utf-8")
    data = yaml.safe_load(text)
    check(isinstance(data, dict), f"{path.name} is a mapping")
    for key in data:
        check(key in allowed, f"{path.name}: unexpected field {key}")
    return data


def release_notes(path):
    notes = {}
    for line in Path(path).read_text(encoding="utf-8").split("\n"):
        key, sep, value = line.partition(": ")
        if sep and key in ("en", "fr"):
            notes[{"en": "en-US", "fr": "fr-FR"}[key]] = value.strip()
    return notes


def main():
    release, root, base_url, release_date = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    version = (root / "VERSION").read_text().splitlines()[0].strip()
    msi = release / f"Mirovela-{version}-x64.msi"
    identifier = "Mirovela.Mirovela"
    folder = release / "winget" / "manifests" / "m" / "Mirovela" / "Mirovela" / version
    names = {"version": f"{identifier}.yaml", "fr-FR": f"{identifier}.locale.fr-FR.yaml",
             "en-US": f"{identifier}.locale.en-US.yaml", "installer": f"{identifier}.installer.yaml"}
    found = sorted(p.relative_to(release / "winget").as_posix() for p in (release / "winget").rglob("*") if p.is_file())
    expected_files = sorted(f"manifests/m/Mirovela/Mirovela/{version}/{n}" for n in names.values())
    check(found == expected_files, f"the manifests are {expected_files}, not {found}")
    if found != expected_files:
        return

    common = {"PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"}
    locale_fields = {"PackageLocale", "Publisher", "PublisherUrl", "PublisherSupportUrl", "Author", "PackageName",
                     "PackageUrl", "License", "LicenseUrl", "Copyright", "ShortDescription", "Description",
                     "Tags", "ReleaseNotes", "InstallationNotes"}
    v = load(folder / names["version"], common | {"DefaultLocale"})
    locales = {"fr-FR": load(folder / names["fr-FR"], common | locale_fields | {"Moniker"}),
               "en-US": load(folder / names["en-US"], common | locale_fields)}
    inst = load(folder / names["installer"], common | {"InstallerLocale", "InstallerType", "UpgradeBehavior",
                                                      "ProductCode", "AppsAndFeaturesEntries", "Installers",
                                                      "Dependencies", "MinimumOSVersion", "ReleaseDate"})
    for name, data, kind in ((names["version"], v, "version"), (names["fr-FR"], locales["fr-FR"], "defaultLocale"),
                             (names["en-US"], locales["en-US"], "locale"), (names["installer"], inst, "installer")):
        check(data.get("PackageIdentifier") == identifier, f"{name}: PackageIdentifier")
        check(data.get("PackageVersion") == version, f"{name}: PackageVersion is VERSION ({version})")
        check(data.get("ManifestType") == kind, f"{name}: ManifestType {kind}")
        check(data.get("ManifestVersion") == "1.9.0", f"{name}: ManifestVersion 1.9.0")

    product_code = msi_property(msi, "ProductCode")
    upgrade_code = msi_property(msi, "UpgradeCode")
    manufacturer = msi_property(msi, "Manufacturer")
    check(msi_property(msi, "ProductVersion") == version, "the package's version is VERSION")
    check(re.fullmatch(r"\{[0-9A-F-]{36}\}", product_code or "") is not None, "the package has a product code")
    check(v.get("DefaultLocale") == "fr-FR", "DefaultLocale fr-FR")

    folder_url = base_url if base_url.endswith("/") else base_url + "/"
    notes = release_notes(sys.argv[5] if len(sys.argv) > 5 else root / "packaging" / "release-notes")
    check(set(notes) == {"en-US", "fr-FR"}, f"release notes in English and French: {notes}")
    year = datetime.date.fromisoformat(release_date).year
    licences = [p.name for p in root.iterdir() if re.match(r"(?i)(licen[cs]e|copying)", p.name)]
    french_words = r"\b(une|dans|la|le|l'|les|est)\b"
    english_words = r"\b(the|in|of|is|and)\b"
    for locale, loc in locales.items():
        check(loc.get("PackageLocale") == locale, f"{locale}: PackageLocale")
        check(loc.get("Publisher") == manufacturer, f"{locale}: Publisher is the package's manufacturer ({manufacturer})")
        check(loc.get("Author") == manufacturer, f"{locale}: Author is the manufacturer")
        check(loc.get("PackageName") == msi_property(msi, "ProductName"), f"{locale}: PackageName is the product's name")
        for key in ("PublisherUrl", "PackageUrl"):
            check(loc.get(key) == msi_property(msi, "ARPURLINFOABOUT"), f"{locale}: {key} is the package's about address")
        check(loc.get("PublisherSupportUrl") == msi_property(msi, "ARPHELPLINK"),
              f"{locale}: PublisherSupportUrl is the package's help address")
        check(not licences and loc.get("License") == "Proprietary",
              f"{locale}: License is Proprietary while the repository has no licence file "
              f"({licences}, {loc.get('License')!r})")
        check(loc.get("LicenseUrl") == folder_url + "THIRD-PARTY-NOTICES.txt",
              f"{locale}: LicenseUrl is the notices published beside the package, not {loc.get('LicenseUrl')!r}")
        check(loc.get("Copyright") == f"Copyright (c) {year} {manufacturer}", f"{locale}: Copyright {loc.get('Copyright')!r}")
        check(loc.get("ReleaseNotes") == notes.get(locale), f"{locale}: ReleaseNotes are the release's, "
              f"as written ({loc.get('ReleaseNotes')!r})")
        tags = loc.get("Tags") or []
        check(tags and "mirovela" in tags and all(re.fullmatch(r"[a-z0-9-]{1,40}", t) for t in tags),
              f"{locale}: Tags {tags}")
        words = french_words if locale == "fr-FR" else english_words
        for key, limit in (("ShortDescription", 256), ("Description", 10000), ("InstallationNotes", 10000)):
            text = loc.get(key) or ""
            check(0 < len(text) <= limit and re.search(words, text) is not None, f"{locale}: {key} in its language: {text!r}")
        # --location is not honoured, and the notes say so.
        check("--location" in (loc.get("InstallationNotes") or ""), f"{locale}: InstallationNotes speak of --location")
    check("é" in (locales["fr-FR"].get("ShortDescription") or ""), "the French description is French")

    check(inst.get("InstallerType") == "msi", "InstallerType msi")
    check(inst.get("InstallerLocale") == "fr-FR", "InstallerLocale fr-FR")
    check(inst.get("MinimumOSVersion") == "10.0.0.0", "MinimumOSVersion: Windows 10")
    check(inst.get("ReleaseDate") == release_date, f"ReleaseDate is {release_date}, not {inst.get('ReleaseDate')!r}")
    check(inst.get("Dependencies") == {"PackageDependencies": [{"PackageIdentifier": "Microsoft.EdgeWebView2Runtime"}]},
          f"the WebView2 runtime is a dependency: {inst.get('Dependencies')}")
    check(inst.get("ProductCode") == product_code, f"ProductCode is the package's ({product_code})")
    entries = inst.get("AppsAndFeaturesEntries") or []
    check(len(entries) == 1, "one installed-apps entry")
    for entry in entries:
        check(entry.get("ProductCode") == product_code, "the entry's ProductCode is the package's")
        check(entry.get("UpgradeCode") == upgrade_code, f"the entry's UpgradeCode is the package's ({upgrade_code})")
        check(entry.get("DisplayVersion") == version, "the entry's DisplayVersion")
        check(entry.get("Publisher") == manufacturer, "the entry's Publisher")
        check(entry.get("DisplayName") == msi_property(msi, "ProductName"), "the entry's DisplayName")

    sha256 = hashlib.sha256(msi.read_bytes()).hexdigest().upper()
    url = folder_url + msi.name
    check(url.startswith("https://"), f"the package's address is https: {url}")
    installers = inst.get("Installers") or []
    scopes = sorted(i.get("Scope", "") for i in installers)
    check(scopes == ["machine", "user"], f"a user and a machine installer, not {scopes}")
    for i in installers:
        scope = i.get("Scope")
        check(i.get("Architecture") == "x64", f"{scope}: x64")
        check(i.get("InstallerUrl") == url, f"{scope}: InstallerUrl is {url}, not {i.get('InstallerUrl')}")
        check(i.get("InstallerSha256") == sha256, f"{scope}: InstallerSha256 is the package's ({sha256})")
        switches = i.get("InstallerSwitches") or {}
        if scope == "machine":
            check(switches == {"Custom": "ALLUSERS=1"}, f"machine: ALLUSERS=1, not {switches}")
            check(i.get("ElevationRequirement") == "elevationRequired", "machine: elevation required")
        else:
            check(not switches and "ElevationRequirement" not in i, "user: the package's own default, no elevation")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        sys.exit(1)
    print("winget manifests: all passed")
