#include "base/process_win.h"

#include <windows.h>

#include <vector>

#include "base/owners_win.h"
#include "base/system_win.h"
#include "base/wide_win.h"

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

// Creates the process; on failure returns the system's error code.
DWORD createProcess(const std::wstring& program, std::wstring& commandLine, HANDLE nul,
                    bool withHandleList) {
  STARTUPINFOEXW si{};
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = nul;
  si.StartupInfo.hStdError = nul;

  // Of all the inheritable handles, the child receives only NUL.
  AttributeList attributes;
  HANDLE inherited[] = {nul};
  DWORD flags = 0;
  if (withHandleList) {
    if (!attributes.init(1) ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr))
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
  // Nobody waits for the program: let both handles go at once.
  ScopedHandle process(pi.hProcess);
  ScopedHandle thread(pi.hThread);
  return ERROR_SUCCESS;
}

Error startError(const std::string& program, const std::string& reason) {
  return Error::make("cannot start " + program + ": " + reason);
}

}  // namespace

Error startHidden(const std::string& program, const std::string& commandLine) {
  // A NUL would end the text that the system reads: the checked form
  // refuses it.
  const Expected<std::wstring> checkedProgram = widenChecked(program);
  Expected<std::wstring> checkedLine = widenChecked(commandLine);
  if (!checkedProgram || !checkedLine) return startError(program, "invalid argument");
  const std::wstring& wideProgram = *checkedProgram;
  std::wstring& wideLine = *checkedLine;

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr));
  if (!nul.valid()) return startError(program, systemErrorText(GetLastError()));

  DWORD code = createProcess(wideProgram, wideLine, nul.get(), true);
  // A system without handle lists for new processes says so with this code
  // alone; only then is the start tried again without one.
  if (code == ERROR_NOT_SUPPORTED) code = createProcess(wideProgram, wideLine, nul.get(), false);
  if (code != ERROR_SUCCESS) return startError(program, systemErrorText(code));
  return {};
}

}  // namespace mirovela
