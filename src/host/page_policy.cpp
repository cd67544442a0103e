#include "host/page_policy.h"

#include "base/address.h"

namespace mirovela {

bool mayCallNativeFunctions(std::string_view senderAddress, std::string_view homeDomain) {
  return isInternalAddress(senderAddress, homeDomain);
}

bool mayReadClipboard(std::string_view address, std::string_view homeDomain) {
  return isInternalAddress(address, homeDomain);
}

}  // namespace mirovela
