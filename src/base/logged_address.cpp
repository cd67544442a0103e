#include "base/logged_address.h"

#include <algorithm>

#include "base/log.h"
#include "base/utf.h"

namespace mirovela {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The scheme's length, without the colon; 0 when there is none.
std::size_t schemeLength(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Control characters (and the blank) as percent escapes.
std::string escapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// s cut to at most max characters (code points), the mark included: never
// inside a character or a percent escape.
std::string cutCharacters(std::string_view s, std::size_t max) {
  std::size_t characters = 0;
  for (const char c : s) characters += isContinuation(c) ? 0 : 1;
  if (characters <= max) return std::string(s);
  // The end of the first max - 1 characters.
  std::size_t end = 0;
  for (std::size_t kept = 0; end < s.size(); ++end) {
    if (!isContinuation(s[end]) && kept++ == max - 1) break;
  }
  // A cut just after '%' or '%X' would leave half an escape.
  if (end >= 1 && s[end - 1] == '%') {
    end -= 1;
  } else if (end >= 2 && s[end - 2] == '%' && isHex(s[end - 1])) {
    end -= 2;
  }
  std::string out(s.substr(0, end));
  out.append(kLogCutMark);
  return out;
}

}  // namespace

std::string loggedAddress(std::string_view address) {
  if (address.empty()) return "(no address)";
  const std::size_t schemeEnd = schemeLength(address);
  if (schemeEnd == 0) return "(not an address)";
  std::string out;
  for (std::size_t i = 0; i < schemeEnd; ++i) out.push_back(lower(address[i]));
  out.push_back(':');
  std::string_view rest = address.substr(schemeEnd + 1);

  // The query and the fragment go; their marks stay.
  std::string_view tail;
  const std::size_t query = rest.find_first_of("?#");
  if (query != std::string_view::npos) {
    tail = rest[query] == '?' ? "?\xE2\x80\xA6" : "#\xE2\x80\xA6";
    rest = rest.substr(0, query);
  }
  if (out == "data:") {
    // The media type only: the rest is the content itself.
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos) {
      rest = rest.substr(0, comma + 1);
      tail = "\xE2\x80\xA6";
    }
  } else if (rest.substr(0, 2) == "//") {
    // The authority ends at the path, or a backslash, which browsers read
    // as one; the user info before its last '@' goes.
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
    std::string_view authority = rest.substr(0, end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A port that is not a number is no port ("user:secret?@host" ends its
    // authority at the '?'): the host alone.
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) &&
        authority.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos)
      authority = authority.substr(0, colon);
    out.append("//");
    out.append(authority);
    rest.remove_prefix(end);
  }
  out.append(rest);
  const std::string safe = escapeControls(sanitizeUtf8(out));
  std::string cut = cutCharacters(safe, kMaxLoggedAddress);
  // A cut address keeps its cut mark; a whole one its query's or fragment's.
  if (cut.size() == safe.size()) cut.append(tail);
  return cut;
}

}  // namespace mirovela
