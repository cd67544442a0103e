// The external opener on Windows: finds "rundll32" by the rules of
// opener_rules.h, then starts it hidden, its standard handles on NUL, and
// forgets it.
#include "main/opener.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_win.h"
#include "main/opener_rules.h"
#include "main/opener_win.h"

namespace mirovela {
namespace {

// Owns one kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// A process/thread attribute list for STARTUPINFOEXW.
class AttributeList {
 public:
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  // Room for `count` attributes; false (with the last error set) if the
  // system will not make one.
  bool init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) return false;
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) return false;
    list_ = list;
    return true;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::wstring wname = widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n counts the terminating NUL here
  }
}

std::string currentDirectory() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

opener::FileInfo fileInfo(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  return {true, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

std::optional<BY_HANDLE_FILE_INFORMATION> identity(const std::string& path) {
  Handle file(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return info;
}

// Two names of one file (a link, an 8.3 name, a mapped drive) count as
// the same file.
bool sameFile(const std::string& a, const std::string& b) {
  const auto ia = identity(a);
  const auto ib = identity(b);
  return ia && ib && ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber &&
         ia->nFileIndexHigh == ib->nFileIndexHigh && ia->nFileIndexLow == ib->nFileIndexLow;
}

Error startError(const std::string& program, std::string_view reason) {
  return Error::make("cannot start " + program + ": " + std::string(reason));
}

struct LocalFreer {
  void operator()(wchar_t* p) const { LocalFree(p); }
};

std::optional<std::wstring> formatMessage(DWORD code, DWORD language) {
  wchar_t* raw = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  if (n == 0 || !raw) return std::nullopt;
  return std::wstring(raw, n);
}

// Creates the process; on failure returns the system's error code.
DWORD createProcess(const std::wstring& program, std::wstring& commandLine, HANDLE nul,
                    bool withHandleList) {
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = nul;
  si.StartupInfo.hStdError = nul;

  // The program holds browser handles that no other program should get:
  // of all the inheritable handles, the child receives only NUL.
  AttributeList attributes;
  HANDLE inherited[] = {nul};
  DWORD flags = 0;
  if (withHandleList) {
    if (!attributes.init(1) ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
      return GetLastError();
    si.lpAttributeList = attributes.get();
    si.StartupInfo.cb = sizeof si;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    si.StartupInfo.cb = sizeof si.StartupInfo;
  }

  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &si.StartupInfo, &pi))
    return GetLastError();
  // Nobody waits for the handler: let both handles go at once.
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  return ERROR_SUCCESS;
}

}  // namespace

std::string systemMessage(unsigned long code) {
  std::optional<std::wstring> text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!text) text = formatMessage(code, 0);
  if (text) {
    while (!text->empty() && (text->back() == L'\r' || text->back() == L'\n')) text->pop_back();
    if (!text->empty()) return narrow(*text);
  }
  return "winapi error #" + std::to_string(code);
}

Error openExternal(std::string address) {
  if (Error refused = opener::refuseLocalFile(address)) return refused;
  const std::vector<std::string> arguments = opener::argumentVector(std::move(address));

  opener::LookupInputs inputs;
  inputs.env = environmentVariable;
  inputs.currentDirectory = currentDirectory();
  inputs.fileInfo = fileInfo;
  inputs.sameFile = sameFile;
  Error lookup;
  const std::string program = opener::findProgram(opener::kProgram, inputs, &lookup);
  if (lookup) return lookup;

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return startError(program, systemMessage(GetLastError()));

  const std::string line = opener::commandLine(arguments);
  Error conversion;
  std::wstring wideLine = widen(line, &conversion);
  if (line.find('\0') != std::string::npos || conversion) return startError(program, "invalid argument");
  const std::wstring wideProgram = widen(program);

  DWORD code = createProcess(wideProgram, wideLine, nul.get(), true);
  // A system without handle lists for new processes says so with this code
  // alone; only then is the start tried again without one.
  if (code == ERROR_NOT_SUPPORTED) code = createProcess(wideProgram, wideLine, nul.get(), false);
  if (code != ERROR_SUCCESS) return startError(program, systemMessage(code));
  return {};
}

}  // namespace mirovela
