#!/usr/bin/env python3
"""The Windows Installer package's tables, read back with msiinfo, against
what Windows Installer's validation rules (ICE38, ICE43, ICE57, ICE64) and
an administrator expect of a package installed per user.

Usage: msi_tables_test.py PACKAGE.msi ICON.ico
"""
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def msiinfo(*args):
    return subprocess.run(["msiinfo", *args], check=True, capture_output=True).stdout


def table(msi, name):
    """The rows of a table as dicts, its strings decoded as the package's
    code page (1252) says."""
    lines = msiinfo("export", msi, name).decode("cp1252").replace("\r", "").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def main():
    msi, icon = sys.argv[1], sys.argv[2]
    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    components = {row["Component"]: row for row in table(msi, "Component")}
    registry = {row["Registry"]: row for row in table(msi, "Registry")}
    directories = {row["Directory"]: row for row in table(msi, "Directory")}
    shortcuts = table(msi, "Shortcut")
    remove_file = table(msi, "RemoveFile")

    def ancestors(directory):
        while directory:
            yield directory
            directory = directories[directory]["Directory_Parent"]

    profile_roots = {"LocalAppDataFolder", "AppDataFolder", "ProgramMenuFolder", "StartMenuFolder",
                     "DesktopFolder", "PersonalFolder"}

    def in_profile(directory):
        return any(d in profile_roots for d in ancestors(directory))

    # ICE38, ICE43, ICE57: a component in the user's profile, or holding a
    # shortcut, has a registry value under HKCU (root 1) for its key path.
    check(components, "the package has components")
    for name, component in components.items():
        attributes = int(component["Attributes"])
        if in_profile(component["Directory_"]) or any(s["Component_"] == name for s in shortcuts):
            key = registry.get(component["KeyPath"])
            check(attributes & 4 and key is not None and key["Root"] == "1",
                  f"component {name} has an HKCU registry value for its key path "
                  f"(attributes {attributes}, key path {component['KeyPath']!r})")
            check(key is None or key["Name"] not in ("", "+", "-", "*"),
                  f"component {name}'s key path is a value, not a key")
        check(attributes & 256, f"component {name} is 64-bit")

    # The shortcut: described, and its icon is the package's.
    check(len(shortcuts) == 1, f"one shortcut, not {len(shortcuts)}")
    for shortcut in shortcuts:
        check(shortcut["Description"].startswith("Ouvre "),
              f"the shortcut has a French description, not {shortcut['Description']!r}")
        check(shortcut["Directory_"] == "ProgramMenuFolder", "the shortcut is in the Start menu")
        check(shortcut["Icon_"] == properties.get("ARPPRODUCTICON"), "the shortcut has the product's icon")

    # ICE64 and what uninstall leaves: every folder of the profile that the
    # package names, its own and the ones around it, is removed when left
    # empty.
    removed = {row["DirProperty"] for row in remove_file if row["InstallMode"] in ("2", "3") and not row["FileName"]}
    for directory in directories:
        if directory != "TARGETDIR" and in_profile(directory) and directory != "LocalAppDataFolder":
            check(directory in removed, f"the folder {directory} is removed on uninstall")
    for row in remove_file:
        check(row["Component_"] in components, f"RemoveFile {row['FileKey']} names a component of the package")

    # What an administrator reads.
    expected = {"ProductLanguage": "1036", "ARPNOREPAIR": "1", "ARPNOMODIFY": "1",
                "ARPHELPLINK": "https://www.mirovela.fr/", "ARPURLINFOABOUT": "https://www.mirovela.fr/",
                "Manufacturer": "Mirovela", "ProductName": "Mirovela"}
    for name, value in expected.items():
        check(properties.get(name) == value, f"property {name} is {value!r}, not {properties.get(name)!r}")
    summary = msiinfo("suminfo", msi).decode("cp1252")
    check("Template: x64;1036" in summary.splitlines(), "the summary says x64 and French (1036)")
    codepage = msiinfo("export", msi, "_ForceCodepage").decode().replace("\r", "").split("\n")
    check("1252\t_ForceCodepage" in codepage, "the strings' code page is 1252")

    # The package's icon is the build's, stored as it is.
    # (Exporting the Icon table would write its streams into the current
    # folder; the stream names say the same.)
    icons = {name[len("Icon."):] for name in msiinfo("streams", msi).decode().split() if name.startswith("Icon.")}
    check(properties.get("ARPPRODUCTICON") in icons, "the installed-apps icon is in the Icon table")
    stream = subprocess.run(["msiinfo", "extract", msi, "Icon." + properties.get("ARPPRODUCTICON", "")],
                            capture_output=True).stdout
    with open(icon, "rb") as f:
        check(stream == f.read(), "the package's icon is the build's mirovela.ico")

    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        sys.exit(1)
    print("msi tables: all passed")


if __name__ == "__main__":
    main()
