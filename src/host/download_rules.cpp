#include "host/download_rules.h"

#include "base/ascii.h"
#include "host/page_policy.h"

namespace mirovela {
namespace {

constexpr std::string_view kFallbackName = "téléchargement";

// The length of the UTF-8 sequence that starts text[i], or 0 when none
// does (a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, a cut sequence).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned int minimum;
  unsigned int value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// The byte length of the longest prefix of text, at most limit bytes, that
// ends at a character boundary (text is valid UTF-8 here).
std::size_t prefixWithin(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool isTrimmed(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t length = sequenceLength(suggested, i);
    if (length == 0) {
      name += '_';
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(suggested[i]);
    // C0 controls and DEL; C1 controls are U+0080 to U+009F, "\xC2\x80" on.
    const bool control =
        c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(suggested[i + 1]) < 0xA0);
    if (!control) name.append(suggested.substr(i, length));
    i += length;
  }

  std::size_t first = 0;
  while (first < name.size() && isTrimmed(name[first])) ++first;
  std::size_t last = name.size();
  while (last > first && isTrimmed(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return std::string(kFallbackName);

  if (name.size() > kMaxDownloadName) {
    const std::size_t dot = name.rfind('.');
    std::string_view extension;
    if (dot != std::string::npos && name.size() - dot <= 16) {
      extension = std::string_view(name).substr(dot);
    }
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(stem.substr(0, prefixWithin(stem, kMaxDownloadName - extension.size()))) +
           std::string(extension);
  }
  return name;
}

std::string numberedName(std::string_view name, int attempt) {
  if (attempt <= 1) return std::string(name);
  // The extension is the part from the last dot, unless only dots come
  // before it: a hidden name such as ".bashrc" or "..x" is all stem.
  const std::size_t dot = name.rfind('.');
  const bool extension = dot != std::string_view::npos && name.find_first_not_of('.') < dot;
  const std::size_t split = extension ? dot : name.size();
  std::string numbered(name.substr(0, split));
  numbered += " (" + std::to_string(attempt) + ")";
  numbered += name.substr(split);
  return numbered;
}

bool mayDownload(DownloadStart start, std::string_view address, std::string_view topDocument,
                 std::string_view homeDomain, bool foreignFrameSeen, bool topDocumentAsked) {
  if (!isTrustedDocument(topDocument, homeDomain)) return false;
  if (start == DownloadStart::TopNavigation) return true;
  // The origin a blob: address names is that of the document that made it.
  if (startsWithIgnoringAsciiCase(address, "blob:"))
    return isTrustedDocument(address.substr(5), homeDomain);
  if (foreignFrameSeen && !topDocumentAsked) return false;
  return startsWithIgnoringAsciiCase(address, "data:") || isTrustedDocument(address, homeDomain);
}

}  // namespace mirovela
