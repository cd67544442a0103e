#include "host/page_policy.h"

#include "base/address.h"

namespace mirovela {
namespace {

bool hasHttpsScheme(std::string_view address) {
  constexpr std::string_view kScheme = "https:";
  if (address.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool isTrustedDocument(std::string_view address, std::string_view homeDomain) {
  return hasHttpsScheme(address) && isInternalAddress(address, homeDomain);
}

bool mayCallNativeFunctions(std::string_view senderAddress, std::string_view homeDomain) {
  return isTrustedDocument(senderAddress, homeDomain);
}

bool mayReadClipboard(std::string_view address, std::string_view homeDomain) {
  return isTrustedDocument(address, homeDomain);
}

}  // namespace mirovela
