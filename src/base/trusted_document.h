// Which documents may call the program's native functions: those of the
// web application itself, served over https. An internal address over
// plain http is not enough, since anyone on the way could have written
// such a page.
//
// Portable: no platform headers here.
#pragma once

#include <string_view>

namespace mirovela {

// True when address has the scheme https (in any letter case) and is
// internal by isInternalAddress for homeDomain.
bool isTrustedDocumentAddress(std::string_view address, std::string_view homeDomain);

}  // namespace mirovela
