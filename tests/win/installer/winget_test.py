#!/usr/bin/env python3
"""A release's winget manifests, every field against the files it describes:
the package (its SHA-256, and its product code, upgrade code, version and
manufacturer read back with msiinfo), VERSION, and the repository (no
licence file: the licence is "Proprietary").

Usage: winget_test.py RELEASE_DIR REPOSITORY_ROOT BASE_URL
"""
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


def main():
    release, root, base_url = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    version = (root / "VERSION").read_text().splitlines()[0].strip()
    msi = release / f"Mirovela-{version}-x64.msi"
    identifier = "Mirovela.Mirovela"
    folder = release / "winget" / "manifests" / "m" / "Mirovela" / "Mirovela" / version
    names = {"version": f"{identifier}.yaml", "locale": f"{identifier}.locale.fr-FR.yaml",
             "installer": f"{identifier}.installer.yaml"}
    found = sorted(p.relative_to(release / "winget").as_posix() for p in (release / "winget").rglob("*") if p.is_file())
    expected_files = sorted(f"manifests/m/Mirovela/Mirovela/{version}/{n}" for n in names.values())
    check(found == expected_files, f"the manifests are {expected_files}, not {found}")
    if found != expected_files:
        return

    common = {"PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"}
    v = load(folder / names["version"], common | {"DefaultLocale"})
    loc = load(folder / names["locale"], common | {"PackageLocale", "Publisher", "PublisherUrl", "PackageName",
                                                  "PackageUrl", "License", "ShortDescription", "Moniker"})
    inst = load(folder / names["installer"], common | {"InstallerLocale", "InstallerType", "UpgradeBehavior",
                                                      "ProductCode", "AppsAndFeaturesEntries", "Installers"})
    for name, data, kind in ((names["version"], v, "version"), (names["locale"], loc, "defaultLocale"),
                             (names["installer"], inst, "installer")):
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
    check(loc.get("PackageLocale") == "fr-FR", "the default locale's manifest is fr-FR")
    check(loc.get("Publisher") == manufacturer, f"Publisher is the package's manufacturer ({manufacturer})")
    check(loc.get("PackageName") == msi_property(msi, "ProductName"), "PackageName is the product's name")
    for key in ("PublisherUrl", "PackageUrl"):
        check(loc.get(key) == msi_property(msi, "ARPURLINFOABOUT"), f"{key} is the package's about address")
    licences = [p.name for p in root.iterdir() if re.match(r"(?i)(licen[cs]e|copying)", p.name)]
    check(not licences and loc.get("License") == "Proprietary",
          f"License is Proprietary while the repository has no licence file ({licences}, {loc.get('License')!r})")
    description = loc.get("ShortDescription") or ""
    check(0 < len(description) <= 256 and re.search(r"\b(une|dans|la|le|l')\b", description) is not None
          and "é" in description, f"a short description in French: {description!r}")

    check(inst.get("InstallerType") == "msi", "InstallerType msi")
    check(inst.get("InstallerLocale") == "fr-FR", "InstallerLocale fr-FR")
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
    url = base_url.rstrip("/") + "/" + msi.name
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
