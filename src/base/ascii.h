// ASCII letter case, the only case the program folds: schemes, host names
// and record keys compare without regard to it, and nothing else does.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

// Equal but for ASCII letter case.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Whether text begins with prefix but for ASCII letter case.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace mirovela
