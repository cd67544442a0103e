// The external opener on Windows: finds "rundll32" by the rules of
// opener_rules.h, then starts it hidden, its standard handles on NUL, and
// forgets it.
#include "main/opener.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_win.h"
#include "base/wide_win.h"
#include "main/opener_rules.h"

namespace mirovela {
namespace {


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
  ScopedHandle file(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  ScopedHandle process(pi.hProcess);
  ScopedHandle thread(pi.hThread);
  return ERROR_SUCCESS;
}

}  // namespace


Error openExternal(std::string address) {
  if (Error refused = opener::refuseLocalFile(address)) return refused;
  const std::vector<std::string> arguments = opener::argumentVector(std::move(address));

  opener::LookupInputs inputs;
  inputs.env = readEnvironmentVariable;
  inputs.currentDirectory = currentDirectory();
  inputs.fileInfo = fileInfo;
  inputs.sameFile = sameFile;
  Error lookup;
  const std::string program = opener::findProgram(opener::kProgram, inputs, &lookup);
  if (lookup) return lookup;

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return startError(program, systemErrorText(GetLastError()));

  const std::string line = opener::commandLine(arguments);
  Error conversion;
  std::wstring wideLine = widen(line, &conversion);
  if (line.find('\0') != std::string::npos || conversion) return startError(program, "invalid argument");
  const std::wstring wideProgram = widen(program);

  DWORD code = createProcess(wideProgram, wideLine, nul.get(), true);
  // A system without handle lists for new processes says so with this code
  // alone; only then is the start tried again without one.
  if (code == ERROR_NOT_SUPPORTED) code = createProcess(wideProgram, wideLine, nul.get(), false);
  if (code != ERROR_SUCCESS) return startError(program, systemErrorText(code));
  return {};
}

}  // namespace mirovela
