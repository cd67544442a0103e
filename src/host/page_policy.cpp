/*
 * Both permissions rest on isTrustedDocument, which needs two tests to pass: the https scheme and
 * the internal-address rule, which by itself would also admit http.
 */
#include "host/page_policy.h"

#include "base/address.h"
#include "base/ascii.h"

namespace mirovela {

bool isTrustedDocument(std::string_view address, std::string_view homeDomain) {
  return startsWithIgnoringAsciiCase(address, "https:") && isInternalAddress(address, homeDomain);
}

bool mayCallNativeFunctions(std::string_view senderAddress, std::string_view homeDomain) {
  return isTrustedDocument(senderAddress, homeDomain);
}

bool mayReadClipboard(std::string_view address, std::string_view homeDomain) {
  return isTrustedDocument(address, homeDomain);
}

}  // namespace mirovela
