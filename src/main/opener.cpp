/*
 * Puts the scheme check in front of the platform launcher, parsing the allowed list once, on first
 * use.
 */
#include "main/opener.h"

#include <vector>

#include "main/external_address.h"
#include "main/settings.h"

namespace mirovela {

Error openExternal(std::string address) {
  static const std::vector<std::string> allowed = schemeList(externalSchemes);
  if (Error refused = checkExternalAddress(address, allowed)) return refused;
  return launchExternal(address);
}

}  // namespace mirovela
