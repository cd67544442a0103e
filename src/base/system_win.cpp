#include "base/system_win.h"

#include <vector>

#include "base/owners_win.h"
#include "base/wide_win.h"

namespace mirovela {
namespace {

std::optional<std::wstring> formatMessage(DWORD code, DWORD language) {
  LocalText buffer;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::optional<std::wstring> text;
  if (n != 0 && buffer) text.emplace(buffer.get(), n);
  return text;
}

}  // namespace

std::string systemErrorText(unsigned long code) {
  std::optional<std::wstring> text =
      formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!text) text = formatMessage(code, 0);
  if (text) {
    while (!text->empty() && (text->back() == L'\r' || text->back() == L'\n')) text->pop_back();
    if (!text->empty()) return narrow(*text);
  }
  return "winapi error #" + std::to_string(code);
}

std::optional<std::string> readEnvironmentVariable(std::string_view name) {
  // A name with a NUL in it names no variable: the best-effort form's
  // empty name finds none.
  const std::wstring wname = widenBestEffort(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // too small: n counts the terminating NUL here
  }
}

}  // namespace mirovela
