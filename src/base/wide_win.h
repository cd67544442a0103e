// The Windows side of the UTF-8/UTF-16 crossing: wchar_t is a UTF-16 code
// unit on Windows, so these wrap base/utf.h without a second conversion.
//
// Windows only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf.h"

namespace mirovela {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16");

// UTF-8 to a NUL-terminated UTF-16 text for a Windows call, or the error
// when the text holds a NUL or is too long (base/utf.h).
inline Expected<std::wstring> widenChecked(std::string_view text) {
  Expected<std::u16string> u = utf8ToUtf16(text);
  if (!u) return u.error();
  return std::wstring(u->begin(), u->end());
}

// The same, best effort: for a text that cannot hold a NUL (one read from
// Windows, a caption of the build's), or where a shortened text does no
// harm. A text that fails the check becomes the empty text.
inline std::wstring widenBestEffort(std::string_view text) {
  Expected<std::wstring> wide = widenChecked(text);
  return wide ? std::move(*wide) : std::wstring();
}

// A UTF-16 text from Windows (may be null) to UTF-8.
inline std::string narrow(const wchar_t* text) {
  if (!text) return {};
  return utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

inline std::string narrow(std::wstring_view text) {
  return utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace mirovela
