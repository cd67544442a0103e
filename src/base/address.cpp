/*
 * Peels the address from left to right, scheme, slashes, user info and port, until the bare host
 * is left to compare; whatever does not fit on the way counts as not internal.
 */
#include "base/address.h"

#include <string>

#include "base/ascii.h"

namespace mirovela {

bool isInternalAddress(std::string_view address, std::string_view homeDomain) {
  // An empty domain would otherwise match an empty host, or one ending in a dot.
  if (homeDomain.empty()) return false;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, colon);
  if (!equalsIgnoringAsciiCase(scheme, "http") && !equalsIgnoringAsciiCase(scheme, "https"))
    return false;

  // Web addresses reach us already serialised by the browser, but accept
  // what its parser accepts for special schemes: "\" works like "/".
  std::string_view rest = address.substr(colon + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  if (slashes != 2) return false;
  rest.remove_prefix(2);

  const std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return false;  // IPv6 literal
  std::string_view host = authority.substr(0, authority.find(':'));

  if (equalsIgnoringAsciiCase(host, homeDomain)) return true;
  // The length test keeps the index from wrapping. For "a.com", "x.a.com" has its dot at 7-5-1=1
  // and passes; "xxa.com" fails.
  return host.size() > homeDomain.size() + 1 && host[host.size() - homeDomain.size() - 1] == '.' &&
         equalsIgnoringAsciiCase(host.substr(host.size() - homeDomain.size()), homeDomain);
}

}  // namespace mirovela
