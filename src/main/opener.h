// The external opener: hands an address to the system's handler for its
// scheme through a hidden "rundll32 url.dll,FileProtocolHandler" start.
#pragma once

#include <string>

#include "base/error.h"

namespace mirovela {

// No error: the process was created (it is never waited for). Only an
// address that checkExternalAddress (main/external_address.h) lets through
// with the schemes that the build names (externalSchemes) gets that far;
// any other is refused before anything starts, with the reason.
Error openExternal(std::string address);

}  // namespace mirovela
