// The external opener on Windows: the system's own rundll32, by its full
// path, hands the address to url.dll's FileProtocolHandler; it is never
// waited for.
#include "main/opener.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/process_win.h"
#include "base/system_win.h"
#include "base/wide_win.h"
#include "main/external_address.h"
#include "main/settings.h"

namespace mirovela {
namespace {

// rundll32 comes from the system folder, never from PATH or the current
// folder: a rundll32.com or .bat found there first would run instead, and
// a .bat runs through cmd, to which "&", "|" and "%" in an address are
// commands.
Error systemRundll32(std::string* path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0)
      return Error::make("cannot find the system folder: " + systemErrorText(GetLastError()));
    if (n < buffer.size()) {
      *path = narrow(std::wstring_view(buffer.data(), n)) + "\\rundll32.exe";
      return {};
    }
    buffer.resize(n);
  }
}

}  // namespace

Error openExternal(std::string address) {
  static const std::vector<std::string> allowed = schemeList(externalSchemes);
  if (Error refused = checkExternalAddress(address, allowed)) return refused;
  std::string program;
  if (Error e = systemRundll32(&program)) return e;
  // rundll32 hands everything after the entry to the handler unparsed, so
  // the address goes on exactly as given: quoting would only change it.
  // checkExternalAddress has made sure that it holds no blank, quote or
  // control character that could end it early.
  // rundll32 shows no window of its own, but hands its show state on to
  // the handler it starts: hidden, a browser that was not running would
  // open its first window hidden, and the click would seem to do nothing.
  return startDetached(program, "rundll32 url.dll,FileProtocolHandler " + address,
                       ShowState::normal);
}

}  // namespace mirovela
