#include "win_test_support.h"

#include <cstdio>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/wide_win.h"

namespace mirovela::test {

std::string narrowText(const std::wstring& text) { return narrow(text); }
std::wstring wideText(const std::string& text) { return widenBestEffort(text); }

// The result has no trailing backslash, so callers add their own: C:\t\a.exe gives C:\t.
std::string testDirectory() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring path(buf, n);
  return narrow(path.substr(0, path.find_last_of(L'\\')));
}

std::string testRuntimeFolder() { return testDirectory() + "\\runtime"; }

namespace {

constexpr wchar_t kPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\BrowserExecutableFolder";

}  // namespace

RuntimeFolderPolicy::RuntimeFolderPolicy(const std::string& programFileName,
                                         const std::string& folder)
    : name_(widenBestEffort(programFileName)) {
  HKEY key = nullptr;
  // Opens the key if it exists already. KEY_WOW64_64KEY selects the 64-bit registry view whatever
  // the bitness of the test; the destructor must use the same view to find the value again.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the runtime folder policy key: " +
                             std::to_string(status));
  const std::wstring data = widenBestEffort(folder);
  // The size is in bytes and includes the terminator: a folder of 5 characters gives (5 + 1) * 2 =
  // 12.
  status =
      RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     DWORD((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot set the runtime folder policy for " + programFileName + ": " +
                             std::to_string(status));
}

// Removes this program's value alone. The key stays, since values for other program names may be
// in it.
RuntimeFolderPolicy::~RuntimeFolderPolicy() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
  }
}

// The process id separates concurrent processes and the counter separates calls within one; the
// third call in process 12 with prefix "a" gives a-12-3.exe.
std::string uniqueProgramName(const std::string& prefix) {
  static LONG counter = 0;
  return prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&counter)) + ".exe";
}

namespace {

// Works depth first, because RemoveDirectoryW takes only an empty folder. Results are ignored, so
// one entry that can't be deleted doesn't stop the rest.
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // Following these two entries would recurse into the same folder or climb to its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(full);
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static LONG counter = 0;
  for (;;) {
    std::wstring candidate = std::wstring(base) + L"mirovela-test-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(InterlockedIncrement(&counter));
    // Creation fails for a name that exists, so success proves the folder is new. A leftover with
    // the same process id just moves the counter on.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = narrow(candidate);
      return;
    }
  }
}

TempDir::~TempDir() { removeTree(widenBestEffort(path_)); }

// Replaces an existing target, as FALSE turns off CopyFileW's fail-if-exists check.
void copyFile(const std::string& from, const std::string& to) {
  if (!CopyFileW(widenBestEffort(from).c_str(), widenBestEffort(to).c_str(), FALSE))
    throw std::runtime_error("cannot copy " + from + " to " + to);
}

// Binary mode keeps line ends as they are in the file. A file that can't be opened reads as an
// empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(widenBestEffort(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(widenBestEffort(path).c_str(), std::ios::binary);
  out << contents;
}

// True for a folder as well as a file.
bool fileExists(const std::string& path) {
  return GetFileAttributesW(widenBestEffort(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Accepts both line endings and keeps blank lines: "a\r\n\nb" gives "a", "" and "b". A final
// newline adds no extra line, and empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

namespace {

// The current environment with the changes applied, as a block for
// CreateProcessW (sorted, case-insensitively, as Windows expects).
std::wstring environmentBlock(const EnvChanges& changes) {
  // The comparison also decides identity, so a change to PATH replaces an inherited Path instead
  // of adding a second variable.
  std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
      [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
      });
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // The search skips the first character because Windows keeps entries whose name begins with an
    // equals sign: "=C:=C:\\dir" splits into "=C:" and "C:\\dir".
    std::size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[widenBestEffort(name)] = widenBestEffort(*value);
    } else {
      vars.erase(widenBestEffort(name));
    }
  }
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out += name + L"=" + value;
    out.push_back(L'\0');
  }
  // Each entry has its own terminator; this extra one ends the block, so a lone A=1 becomes
  // A=1\0\0.
  out.push_back(L'\0');
  return out;
}

}  // namespace

Child::Child(const std::string& program, const std::string& commandLine, const EnvChanges& env,
             const std::string& workingDirectory, std::optional<POINT> startPosition) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  wchar_t name[MAX_PATH];
  // With 0 as the number, the call picks an unused name and creates the file, which reserves it.
  // CREATE_ALWAYS below then opens that same file.
  GetTempFileNameW(base, L"err", 0, name);
  stderrPath_ = narrow(name);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // The handle is inheritable through sa, and the sharing flags let stderrText() read the file
  // while the child still writes.
  HANDLE err =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = err;
  if (startPosition) {
    si.dwFlags |= STARTF_USEPOSITION;
    si.dwX = static_cast<DWORD>(startPosition->x);
    si.dwY = static_cast<DWORD>(startPosition->y);
  }
  PROCESS_INFORMATION pi{};
  std::wstring cmd = widenBestEffort(commandLine);
  std::wstring envBlock = environmentBlock(env);
  std::wstring wd = widenBestEffort(workingDirectory);
  // The command line goes through unchanged, so it must include the program name as its first
  // argument. CreateProcessW may write into that buffer, hence the modifiable cmd.data().
  BOOL ok = CreateProcessW(widenBestEffort(program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, envBlock.data(),
                           wd.empty() ? nullptr : wd.c_str(), &si, &pi);
  // Saved before the CloseHandle calls, which could overwrite it.
  DWORD lastError = GetLastError();
  CloseHandle(err);
  CloseHandle(nul);
  if (!ok)
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(lastError));
  CloseHandle(pi.hThread);
  // Holding this handle also keeps the system from reusing the process id while the object lives.
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
}

Child::~Child() {
  if (process_) {
    // A zero timeout only asks whether the child is still running; one that has ended keeps its
    // own exit code.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  DeleteFileW(widenBestEffort(stderrPath_).c_str());
}

void reportGivingUp(const std::string& what, std::chrono::milliseconds waited) {
  std::fprintf(stderr, "gave up after %.1f s waiting for %s\n", waited.count() / 1000.0,
               what.c_str());
  std::fflush(stderr);
}

std::optional<DWORD> Child::wait(std::chrono::milliseconds timeout) {
  if (WaitForSingleObject(process_, DWORD(timeout.count())) != WAIT_OBJECT_0) {
    reportGivingUp("the end of process " + std::to_string(pid_), timeout);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void Child::kill() {
  TerminateProcess(process_, 99);
  // The end of a terminated process is quick, but not on a loaded machine.
  if (WaitForSingleObject(process_, DWORD(kPatience.count())) != WAIT_OBJECT_0)
    reportGivingUp("the end of terminated process " + std::to_string(pid_), kPatience);
}

std::string Child::stderrText() const { return readFile(stderrPath_); }

std::vector<HWND> windowsOfProcess(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  // The callback can't capture, so the search state travels through the LPARAM. Returning TRUE
  // keeps the enumeration going after a match, and hidden windows are included.
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->pid) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string withoutStartLine(const std::string& log, std::string* startLine) {
  static const std::regex start(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Mirovela [^ ,]+, WebView2 runtime [^,]+, profile [^\n]+\n)");
  std::smatch m;
  if (!std::regex_search(log, m, start, std::regex_constants::match_continuous)) {
    if (startLine) startLine->clear();
    return log;
  }
  if (startLine) *startLine = m.str(0);
  return log.substr(m.length(0));
}

}  // namespace mirovela::test
