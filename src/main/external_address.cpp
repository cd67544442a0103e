/*
 * Decides whether an address may be opened outside the program, by its characters and its scheme.
 * schemeList() turns a comma-separated setting into the allowed schemes, and
 * checkExternalAddress() compares an address's scheme with them, returning an empty Error when it
 * may be opened. Both sides are lowercased, so the comparison can be exact.
 */
#include "main/external_address.h"

#include <algorithm>

#include "base/ascii.h"

namespace mirovela {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'. Returns
// the scheme in lower case, or the empty text when there is none.
std::string schemeOf(std::string_view address) {
  if (address.empty() || !isAsciiLetter(address[0])) return {};
  std::string scheme;
  for (char c : address) {
    if (c == ':') return scheme;
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += asciiLower(c);
  }
  return {};  // no ':'
}

}  // namespace

// Drops blanks and tabs anywhere and skips empty items: "Https, ,mailto" gives "https" and
// "mailto".
std::vector<std::string> schemeList(std::string_view commaSeparated) {
  std::vector<std::string> schemes;
  std::string item;
  auto flush = [&] {
    if (!item.empty()) schemes.push_back(item);
    item.clear();
  };
  for (char c : commaSeparated) {
    if (c == ',') {
      flush();
    } else if (c != ' ' && c != '\t') {
      item += asciiLower(c);
    }
  }
  flush();
  return schemes;
}

// Entries in allowed must be lower case, as schemeList() makes them; an empty list refuses every
// address.
Error checkExternalAddress(std::string_view address, const std::vector<std::string>& allowed) {
  if (address.empty()) return Error::make("refusing to open an empty address");
  const bool plain = std::all_of(address.begin(), address.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '"';
  });
  if (!plain) {
    return Error::make(
        "refusing to open an address that holds a blank, a double quote, a control character "
        "or a character outside ASCII");
  }
  // A path such as C:\dir has the scheme "c" here, so it is refused unless the list names that.
  const std::string scheme = schemeOf(address);
  if (scheme.empty()) return Error::make("refusing to open an address without a scheme");
  if (std::find(allowed.begin(), allowed.end(), scheme) == allowed.end())
    return Error::make("refusing to open an address with the scheme " + scheme + ":");
  return {};
}

}  // namespace mirovela
