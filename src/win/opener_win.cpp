// The opener's launcher on Windows: the system's own rundll32, by its full
// path, hands the address to url.dll's FileProtocolHandler; it starts
// hidden and is never waited for.
#include "main/opener.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/process_win.h"
#include "base/system_win.h"
#include "base/wide_win.h"

namespace mirovela {
namespace {

// rundll32 comes from the system folder, never from PATH or the current
// folder: a rundll32.com or .bat found there first would run instead, and
// a .bat runs through cmd, to which "&", "|" and "%" in an address are
// commands.
Expected<std::string> systemRundll32() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0)
      return Error::make("cannot find the system folder: " + systemErrorText(GetLastError()));
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n)) + "\\rundll32.exe";
    buffer.resize(n);
  }
}

}  // namespace

Error launchExternal(const std::string& address) {
  const Expected<std::string> program = systemRundll32();
  if (!program) return program.error();
  // rundll32 hands everything after the entry to the handler unparsed, so
  // the address goes on exactly as given: quoting would only change it.
  // checkExternalAddress has made sure that it holds no blank, quote or
  // control character that could end it early.
  return startHidden(*program, "rundll32 url.dll,FileProtocolHandler " + address);
}

}  // namespace mirovela
