// The internal-address rule: which addresses belong to the web
// application. An address is internal when its scheme is http or https and
// its host, compared without regard to letter case, is the home domain or
// ends with "." followed by it.
//
// Portable: no platform headers here.
#pragma once

#include <string_view>

namespace mirovela {

bool isInternalAddress(std::string_view address, std::string_view homeDomain);

}  // namespace mirovela
