#!/usr/bin/env python3
"""The Windows Installer package's tables, read back with msiinfo, against
what Windows Installer's validation rules (ICE38, ICE43, ICE57, ICE64) and
an administrator expect of the package in each of its scopes: installed per
user (ALLUSERS unset) and for all users (ALLUSERS=1).

Usage: msi_tables_test.py PACKAGE.msi ICON.ico NOTICES.txt
"""
import os
import struct
import subprocess
import sys
import tempfile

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
    msi, icon, notices = sys.argv[1], sys.argv[2], sys.argv[3]
    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    components = {row["Component"]: row for row in table(msi, "Component")}
    registry = {row["Registry"]: row for row in table(msi, "Registry")}
    directories = {row["Directory"]: row for row in table(msi, "Directory")}
    shortcuts = table(msi, "Shortcut")
    remove_file = table(msi, "RemoveFile")
    custom_actions = {row["Action"]: row for row in table(msi, "CustomAction")}
    execute = table(msi, "InstallExecuteSequence")

    def ancestors(directory):
        while directory:
            yield directory
            directory = directories[directory]["Directory_Parent"]

    profile_roots = {"LocalAppDataFolder", "AppDataFolder", "ProgramMenuFolder", "StartMenuFolder",
                     "DesktopFolder", "PersonalFolder"}
    # The system's folders: there before the package, never made nor removed
    # by it.
    system_folders = {"TARGETDIR", "LocalAppDataFolder", "AppDataFolder", "ProgramMenuFolder",
                      "StartMenuFolder", "DesktopFolder", "PersonalFolder", "ProgramFiles64Folder",
                      "ProgramFilesFolder"}

    def in_profile(directory):
        return any(d in profile_roots for d in ancestors(directory))

    # Where each scope puts the program: the SetInstallDir* actions that run
    # in it (their condition, ALLUSERS or NOT ALLUSERS, evaluated).
    def runs(condition, allusers):
        condition = condition.strip()
        if condition == "":
            return True
        if condition == "ALLUSERS":
            return bool(allusers)
        if condition == "NOT ALLUSERS":
            return not allusers
        raise AssertionError(f"unexpected condition {condition!r}")

    # ICE38, ICE43, ICE57, for each scope: the component installed in it
    # has a registry value of that scope for its key path, HKCU for a user
    # (root 1, or -1, HKMU, when ALLUSERS is unset), HKLM for all users
    # (root 2, or -1 when ALLUSERS=1), so that no other user's repair or
    # uninstall reads the installing user's registry.
    check(components, "the package has components")
    for scope, allusers, root, folder in (("per user", "", "1", "LocalAppDataFolder"),
                                          ("all users", "1", "2", "ProgramFiles64Folder")):
        targets = [custom_actions[r["Action"]]["Target"] for r in execute
                   if r["Action"] in custom_actions and custom_actions[r["Action"]]["Source"] == "InstallDir"
                   and runs(r["Condition"], allusers)]
        check(len(targets) == 1 and targets[0].startswith(f"[{folder}]"),
              f"{scope}: the program's folder is under {folder}, not {targets}")
        installed = [name for name, c in components.items() if runs(c["Condition"], allusers)]
        check(installed, f"{scope}: a component installs")
        for name in installed:
            component = components[name]
            attributes = int(component["Attributes"])
            key = registry.get(component["KeyPath"])
            key_root = None if key is None else ({"-1": "2" if allusers else "1"}.get(key["Root"], key["Root"]))
            check(attributes & 4 and key_root == root,
                  f"{scope}: component {name} has a registry value under {'HKLM' if allusers else 'HKCU'} "
                  f"for its key path (attributes {attributes}, key path {component['KeyPath']!r}, "
                  f"root {key and key['Root']})")
            check(key is None or key["Name"] not in ("", "+", "-", "*"),
                  f"component {name}'s key path is a value, not a key")
            check(attributes & 256, f"component {name} is 64-bit")
    for name, key in registry.items():
        check(key["Root"] in ("-1", "0", "1", "2", "3"), f"registry row {name} has a root that exists ({key['Root']})")

    # The shortcut: described, and its icon is the package's.
    check(len(shortcuts) == 1, f"one shortcut, not {len(shortcuts)}")
    for shortcut in shortcuts:
        check(shortcut["Description"].startswith("Ouvre "),
              f"the shortcut has a French description, not {shortcut['Description']!r}")
        check(shortcut["Directory_"] == "ProgramMenuFolder", "the shortcut is in the Start menu")
        check(shortcut["Icon_"] == properties.get("ARPPRODUCTICON"), "the shortcut has the product's icon")

    # The shortcut's AppUserModelID (System.AppUserModel.ID), the one the
    # program gives its process (its UTF-16 text in the packaged program).
    app_ids = [(r["Shortcut_"], r["PropertyKey"], r["PropVariantValue"]) for r in table(msi, "MsiShortcutProperty")]
    shortcut_ids = [s["Shortcut"] for s in shortcuts]
    check(app_ids == [(shortcut_ids[0] if shortcut_ids else None, "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5",
                       "Mirovela.Mirovela")],
          f"the shortcut's AppUserModelID is Mirovela.Mirovela, not {app_ids}")
    with tempfile.TemporaryDirectory() as extracted:
        subprocess.run(["msiextract", "-C", extracted, msi], check=True, capture_output=True)
        found = {name: os.path.join(where, name) for where, _, names in os.walk(extracted) for name in names}
        check(sorted(found) == ["THIRD-PARTY-NOTICES.txt", "mirovela.exe"],
              f"the package installs the program and its notices, not {sorted(found)}")
        if "mirovela.exe" in found:
            with open(found["mirovela.exe"], "rb") as f:
                image = f.read()
            check("Mirovela.Mirovela\0".encode("utf-16-le") in image,
                  "the packaged program sets the AppUserModelID Mirovela.Mirovela")
            # Linked --tsaware: IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE
            # in the optional header's DllCharacteristics (offset 70).
            pe = struct.unpack_from("<I", image, 0x3C)[0]
            check(image[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", image, pe + 24 + 70)[0] & 0x8000,
                  "the packaged program is Terminal Server aware (--tsaware)")
        if "THIRD-PARTY-NOTICES.txt" in found:
            with open(found["THIRD-PARTY-NOTICES.txt"], "rb") as f, open(notices, "rb") as g:
                check(f.read() == g.read(), "the packaged notices are the build's")
            check(os.path.dirname(found["THIRD-PARTY-NOTICES.txt"]) == os.path.dirname(found.get("mirovela.exe", "")),
                  "the notices are installed beside the program")

    # ICE64 and what uninstall leaves: every folder of the profile that the
    # package may make, its own and the ones around it, is removed when left
    # empty; the system's own folders never.
    removed = {row["DirProperty"] for row in remove_file if row["InstallMode"] in ("2", "3") and not row["FileName"]}
    for directory in directories:
        if directory not in system_folders and in_profile(directory):
            check(directory in removed, f"the folder {directory} is removed on uninstall")
    for directory in removed & system_folders:
        check(False, f"the system's folder {directory} is removed on uninstall")
    for row in remove_file:
        check(row["Component_"] in components, f"RemoveFile {row['FileKey']} names a component of the package")

    # What an administrator reads.
    expected = {"ProductLanguage": "1036", "ARPNOREPAIR": "1", "ARPNOMODIFY": "1",
                "ARPHELPLINK": "https://www.mirovela.fr/", "ARPURLINFOABOUT": "https://www.mirovela.fr/",
                "ARPURLUPDATEINFO": "https://www.mirovela.fr/desktop/", "ARPCONTACT": "desktop@mirovela.fr",
                "Manufacturer": "Mirovela", "ProductName": "Mirovela"}
    for name, value in expected.items():
        check(properties.get(name) == value, f"property {name} is {value!r}, not {properties.get(name)!r}")
    summary = msiinfo("suminfo", msi).decode("utf-8").splitlines()
    check("Template: x64;1036" in summary, "the summary says x64 and French (1036)")
    # The summary's texts (Explorer's properties of the file) are French.
    texts = {line.split(": ", 1)[0]: line.split(": ", 1)[1] for line in summary if ": " in line}
    french = {"Title": "Base de données d'installation", "Subject": f"Mirovela {properties.get('ProductVersion')}",
              "Author": "Mirovela", "Keywords": "Installation, Mirovela"}
    for name, value in french.items():
        check(texts.get(name) == value, f"the summary's {name} is {value!r}, not {texts.get(name)!r}")
    check(texts.get("Comments", "").startswith("Ce paquet installe Mirovela"),
          f"the summary's comments are French: {texts.get('Comments')!r}")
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
