// The Windows Installer package, installed, upgraded and removed for real
// by Wine's msiexec in a Wine prefix of its own (run_in_fresh_prefix.sh),
// and the installed program started from what the package left behind.
//
// Beside this program: installer-current.msi (the release's version),
// installer-rebuilt.msi (the same version, built again), installer-older.msi
// (an older version of the same sources) and installer-program.exe (the
// program they all carry).
#include <windows.h>
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../program/program_harness.h"
#include "win_test_support.h"

using namespace mirovela::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The package's identity across versions: changing it breaks upgrades.
const wchar_t kUpgradeCode[] = L"{27310948-D549-4A57-8CD0-10F71A59DFA6}";
const char kDowngradeMessage[] =
    "Une version plus récente de Mirovela est déjà installée. Pour installer celle-ci, "
    "désinstallez d'abord la version présente.";
constexpr DWORD kInstallFailure = 1603;  // ERROR_INSTALL_FAILURE

std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string withoutSlash(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return {};
  std::string out = narrowText(path);
  CoTaskMemFree(path);
  return out;
}

// The value the package keeps as its component's key path, under HKCU for
// a per-user install and HKLM for an all-users one, or nothing when it is
// absent.
std::optional<std::string> installerKeyPath(HKEY root = HKEY_CURRENT_USER) {
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  if (RegGetValueW(root, L"Software\\Mirovela\\Installer", L"Program",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return narrowText(value);
}

// True when the folder is absent or holds nothing.
bool folderIsEmpty(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wideText(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::wstring name = found.cFileName;
    empty = empty && (name == L"." || name == L"..");
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

std::string beside(const std::string& name) { return testDirectory() + "\\" + name; }
std::string packageOf(const std::string& which) { return beside("installer-" + which + ".msi"); }

struct MsiRun {
  DWORD code = 0;
  std::string log;
};

// msiexec with these arguments and a verbose log, to its end.
MsiRun msiexec(const std::string& args) {
  TempDir dir;
  const std::string log = dir.file("msi.log");
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  Child child(narrowText(system) + "\\msiexec.exe", "msiexec.exe " + args + " /l*v \"" + log + "\"",
              {});
  const auto code = child.wait(std::chrono::minutes(2));
  if (!code) child.kill();
  return {code.value_or(~DWORD(0)), readFile(log)};
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::vector<std::string> relatedProducts() {
  std::vector<std::string> out;
  wchar_t code[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
    out.push_back(narrowText(code));
  return out;
}

std::string productInfo(const std::string& product, const wchar_t* property) {
  wchar_t buf[1024];
  DWORD n = 1024;
  if (MsiGetProductInfoW(wideText(product).c_str(), property, buf, &n) != ERROR_SUCCESS) return {};
  return narrowText(std::wstring(buf, n));
}

// The product's entry in the installed-apps list: the values of its
// Uninstall key, for the machine or the user, whichever holds it.
std::map<std::string, std::string> uninstallEntry(const std::string& product) {
  std::map<std::string, std::string> values;
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + wideText(product);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS)
      continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD nameLen = 256, type = 0, size = 0;
      if (RegEnumValueW(k, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        break;
      if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      nameLen = 256;
      RegEnumValueW(k, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                    &size);
      values[narrowText(name)] = narrowText(data.c_str());
    }
    RegCloseKey(k);
    break;
  }
  return values;
}

struct Shortcut {
  std::string target, workingDirectory, icon;
};

Shortcut readShortcut(const std::string& path) {
  Shortcut out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(wideText(path).c_str(), STGM_READ))) {
      wchar_t buf[MAX_PATH];
      int index = 0;
      if (link->GetPath(buf, MAX_PATH, nullptr, 0) == S_OK) out.target = narrowText(buf);
      if (link->GetWorkingDirectory(buf, MAX_PATH) == S_OK) out.workingDirectory = narrowText(buf);
      if (link->GetIconLocation(buf, MAX_PATH, &index) == S_OK) out.icon = narrowText(buf);
    }
    file->Release();
  }
  link->Release();
  return out;
}

// A browser profile with a session in it, as the program leaves one.
class Profile {
 public:
  Profile() : root_(knownFolder(FOLDERID_LocalAppData) + "\\Mirovela") {
    for (const char* d :
         {"", "\\EBWebView", "\\EBWebView\\Default", "\\EBWebView\\Default\\Network"})
      CreateDirectoryW(wideText(root_ + d).c_str(), nullptr);
    writeFile(cookies(), "session=kept");
  }
  std::string cookies() const { return root_ + "\\EBWebView\\Default\\Network\\Cookies"; }
  const std::string& root() const { return root_; }
  bool intact() const { return readFile(cookies()) == "session=kept"; }

 private:
  std::string root_;
};

class Installer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

  // Each test starts and ends with nothing installed.
  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }
  static void removeAll() {
    for (const auto& p : relatedProducts()) msiexec("/x " + p + " /qn");
  }

  const std::string userDir = knownFolder(FOLDERID_LocalAppData) + "\\Programs\\Mirovela";
  const std::string machineDir = knownFolder(FOLDERID_ProgramFilesX64) + "\\Mirovela";
  const std::string userPrograms = knownFolder(FOLDERID_LocalAppData) + "\\Programs";
  const std::string shortcut = knownFolder(FOLDERID_Programs) + "\\Mirovela.lnk";

  // Installs a package silently; the single product of ours then installed.
  std::string install(const std::string& which, const std::string& more = {}) {
    const MsiRun run = msiexec("/i " + quoted(packageOf(which)) + " /qn " + more);
    EXPECT_EQ(run.code, 0u) << run.log;
    const auto products = relatedProducts();
    EXPECT_THAT(products, SizeIs(1));
    return products.empty() ? std::string() : products[0];
  }

  static void expectProgramAt(const std::string& dir) {
    EXPECT_EQ(readFile(dir + "\\mirovela.exe"), readFile(beside("installer-program.exe"))) << dir;
    // The third-party notices that the licences ask for, beside it.
    EXPECT_NE(readFile(dir + "\\THIRD-PARTY-NOTICES.txt").find("Microsoft Corporation"),
              std::string::npos)
        << dir;
  }

  // The uninstall command of the entry, run without its interface.
  static void uninstallFromEntry(const std::string& product) {
    const std::string command = uninstallEntry(product)["UninstallString"];
    ASSERT_EQ(lower(command), lower("MsiExec.exe /X" + product));
    EXPECT_EQ(msiexec(command.substr(command.find(' ') + 1) + " /qn").code, 0u);
  }
};

TEST_F(Installer, InstallsForTheUserAndUninstallsLeavingTheProfile) {
  const Profile profile;
  // A fresh prefix: the folder around the program's is the package's to
  // make, and so to remove.
  ASSERT_FALSE(fileExists(userPrograms));
  const std::string product = install("current");
  ASSERT_FALSE(product.empty());

  expectProgramAt(userDir);
  EXPECT_FALSE(fileExists(machineDir));
  EXPECT_EQ(lower(installerKeyPath().value_or("")), lower(userDir + "\\mirovela.exe"));

  const Shortcut link = readShortcut(shortcut);
  EXPECT_EQ(lower(link.target), lower(userDir + "\\mirovela.exe"));
  EXPECT_EQ(lower(withoutSlash(link.workingDirectory)), lower(userDir));
  // The package's icon, kept by the installer for the shortcut and the list.
  const std::string icon = productInfo(product, INSTALLPROPERTY_PRODUCTICON);
  EXPECT_EQ(lower(link.icon), lower(icon));
  EXPECT_EQ(readFile(icon).substr(0, 4), std::string("\0\0\1\0", 4)) << icon;

  auto entry = uninstallEntry(product);
  EXPECT_EQ(entry["DisplayName"], "Mirovela");
  EXPECT_EQ(entry["Publisher"], "Mirovela");
  EXPECT_EQ(entry["DisplayVersion"], MIROVELA_TEST_VERSION);
  EXPECT_EQ(lower(entry["InstallLocation"]), lower(userDir + "\\"));

  // The installed program starts from what the shortcut names: no WebView2
  // runtime here, so its window and the notice, then a clean end.
  {
    Child program(link.target, "mirovela.exe", {}, link.workingDirectory);
    std::optional<MessageBoxInfo> box;
    waitFor([&] { return (box = findMessageBox(program.pid())).has_value(); });
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, "Mirovela");
    EXPECT_THAT(box->text,
                ::testing::StartsWith("Le composant Microsoft Edge WebView2 est introuvable."));
    bool window = false;
    for (HWND w : windowsOfProcess(program.pid())) {
      wchar_t cls[64];
      GetClassNameW(w, cls, 64);
      window = window || (std::wstring(cls) == L"webview" && IsWindowVisible(w));
    }
    EXPECT_TRUE(window);
    dismissMessageBox(*box);
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), std::optional<DWORD>(0));
  }

  uninstallFromEntry(product);
  EXPECT_THAT(relatedProducts(), IsEmpty());
  EXPECT_THAT(uninstallEntry(product), IsEmpty());
  EXPECT_FALSE(fileExists(userDir));
  // Nothing of ours stays in the folder around the program's. The package
  // also removes that folder when left empty (RemoveFile, read back by
  // msi_tables_test.py); Wine 8.0's msiexec leaves it, so only its emptiness
  // is checked here.
  EXPECT_TRUE(folderIsEmpty(userPrograms)) << userPrograms;
  EXPECT_FALSE(fileExists(shortcut));
  EXPECT_EQ(installerKeyPath(), std::nullopt);
  EXPECT_TRUE(profile.intact());

  // Installed again, even when told to go into the profile folder: the
  // folder is the package's choice alone.
  EXPECT_EQ(install("current", "INSTALLDIR=" + quoted(profile.root()) +
                                   " InstallDir=" + quoted(profile.root())),
            product);
  expectProgramAt(userDir);
  EXPECT_TRUE(fileExists(shortcut));
  EXPECT_FALSE(fileExists(profile.root() + "\\mirovela.exe"));
  EXPECT_TRUE(profile.intact());
}

TEST_F(Installer, NewerReplacesOlderInPlace) {
  const Profile profile;
  const std::string older = install("older");
  EXPECT_EQ(uninstallEntry(older)["DisplayVersion"], MIROVELA_TEST_OLDER_VERSION);

  const std::string current = install("current");
  EXPECT_NE(current, older);
  EXPECT_EQ(productInfo(current, INSTALLPROPERTY_VERSIONSTRING), MIROVELA_TEST_VERSION);
  EXPECT_THAT(uninstallEntry(older), IsEmpty());
  expectProgramAt(userDir);
  EXPECT_EQ(lower(readShortcut(shortcut).target), lower(userDir + "\\mirovela.exe"));
  EXPECT_TRUE(profile.intact());

  // Another build of the same version (a product code of its own)
  // replaces it too, rather than installing beside it.
  const std::string same = install("rebuilt");
  EXPECT_NE(same, current);
  EXPECT_THAT(uninstallEntry(current), IsEmpty());
}

TEST_F(Installer, OlderRefusesToReplaceNewer) {
  const std::string current = install("current");

  const MsiRun silent = msiexec("/i " + quoted(packageOf("older")) + " /qn");
  EXPECT_EQ(silent.code, kInstallFailure);
  EXPECT_THAT(relatedProducts(), ElementsAre(current));
  EXPECT_EQ(uninstallEntry(current)["DisplayVersion"], MIROVELA_TEST_VERSION);
  expectProgramAt(userDir);

  // With its interface, the package says why.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  Child child(narrowText(system) + "\\msiexec.exe",
              "msiexec.exe /i " + quoted(packageOf("older")) + " /qb", {});
  std::optional<MessageBoxInfo> box;
  waitFor([&] {
    box = findMessageBox(child.pid());
    return box && !box->text.empty();
  });
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, kDowngradeMessage);
  dismissMessageBox(*box);
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), std::optional<DWORD>(kInstallFailure));
  EXPECT_THAT(relatedProducts(), ElementsAre(current));
}

TEST_F(Installer, AllUsersInstallsIntoProgramFiles) {
  const Profile profile;
  const std::string product = install("current", "ALLUSERS=1");
  expectProgramAt(machineDir);
  EXPECT_FALSE(fileExists(userDir));
  EXPECT_EQ(lower(uninstallEntry(product)["InstallLocation"]), lower(machineDir + "\\"));
  // Keyed to the machine's registry, not to the installing user's.
  EXPECT_EQ(lower(installerKeyPath(HKEY_LOCAL_MACHINE).value_or("")),
            lower(machineDir + "\\mirovela.exe"));
  EXPECT_EQ(installerKeyPath(HKEY_CURRENT_USER), std::nullopt);

  uninstallFromEntry(product);
  EXPECT_FALSE(fileExists(machineDir));
  EXPECT_EQ(installerKeyPath(HKEY_LOCAL_MACHINE), std::nullopt);
  EXPECT_THAT(uninstallEntry(product), IsEmpty());
  EXPECT_TRUE(profile.intact());
}

}  // namespace
