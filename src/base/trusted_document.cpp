/*
 * Accepts an address only if it starts with "https:", compared with ASCII letters folded to lower
 * case, and isInternalAddress then agrees for the home domain.
 */
#include "base/trusted_document.h"

#include "base/address.h"

namespace mirovela {

bool isTrustedDocumentAddress(std::string_view address, std::string_view homeDomain) {
  constexpr std::string_view kScheme = "https:";
  if (address.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return isInternalAddress(address, homeDomain);
}

}  // namespace mirovela
