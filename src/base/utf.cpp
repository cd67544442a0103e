/*
 * Converts between UTF-8 and UTF-16 one code point at a time. decodeUtf8 and appendUtf8 do the
 * UTF-8 work for both directions, and sanitizeUtf8 simply chains them. Malformed input turns into
 * U+FFFD and the conversion goes on; only a NUL or an overlong result makes utf8ToUtf16 fail.
 */
#include "base/utf.h"

#include <cstdint>

namespace mirovela {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at text[i] and advances i. Ill-formed
// input yields U+FFFD and advances past the maximal ill-formed prefix, as
// the Unicode standard recommends.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length;
  char32_t cp;
  // Bounds for the next byte. The lead byte narrows them for the second byte only: E0 and F0
  // refuse overlong forms, ED refuses surrogates, and F4 refuses anything above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  ++i;
  for (int k = 1; k < length; ++k) {
    if (i >= text.size()) return kReplacement;
    const std::uint8_t b = byte(i);
    // The offending byte is not consumed, so it is decoded afresh: E2 41 gives U+FFFD and then
    // "A".
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

// Expects a code point that is no surrogate, which both callers ensure. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Expected<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = decodeUtf8(text, i);
    if (cp == 0) {
      return Error::make("text contains a NUL character");
    }
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    if (out.size() > kMaxUtf16Length) {
      return Error::make("text is too long to convert to UTF-16");
    }
  }
  return out;
}

std::u16string utf8ToUtf16BestEffort(std::string_view text) {
  Expected<std::u16string> converted = utf8ToUtf16(text);
  return converted ? std::move(*converted) : std::u16string();
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u == 0) break;
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i keeps the low half from being read again as unpaired.
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = kReplacement;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string sanitizeUtf8(std::string_view text) {
  // Well-formed sequences encode back to the same bytes.
  std::string out;
  out.reserve(text.size());
  // A NUL passes through here, unlike in the two conversions.
  for (std::size_t i = 0; i < text.size();) appendUtf8(out, decodeUtf8(text, i));
  return out;
}

}  // namespace mirovela
