#include "base/address.h"

#include <string>

namespace mirovela {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

bool isInternalAddress(std::string_view address, std::string_view homeDomain) {
  if (homeDomain.empty()) return false;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, colon);
  if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) return false;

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

  if (equalsIgnoreCase(host, homeDomain)) return true;
  return host.size() > homeDomain.size() + 1 && host[host.size() - homeDomain.size() - 1] == '.' &&
         equalsIgnoreCase(host.substr(host.size() - homeDomain.size()), homeDomain);
}

}  // namespace mirovela
