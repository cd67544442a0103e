// UTF-8 is the program's only text encoding inside; UTF-16 exists only at
// Windows and WebView2 calls. These two routines are the one crossing
// point; the Windows side reaches them through base/wide_win.h.
//
// Portable: no platform headers here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

// Longest text, in UTF-16 code units, that the conversion accepts.
inline constexpr std::size_t kMaxUtf16Length = (std::size_t{1} << 30) - 1;

// UTF-8 to UTF-16. Invalid byte sequences become U+FFFD. A NUL character
// cannot be handed to a Windows call that takes a NUL-terminated text, so
// it is an error, as is a result longer than kMaxUtf16Length.
Expected<std::u16string> utf8ToUtf16(std::string_view text);

// The same, best effort: a text that fails the check becomes the empty
// text. Only for texts that cannot fail it, or where the loss does no harm.
std::u16string utf8ToUtf16BestEffort(std::string_view text);

// UTF-16 to UTF-8. The text ends at its first NUL; an unpaired surrogate
// becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace mirovela
