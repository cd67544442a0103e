// The external opener: hands an address to the system's handler for its
// scheme through a hidden "rundll32 url.dll,FileProtocolHandler" start.
#pragma once

#include <string>

#include "base/error.h"

namespace mirovela {

// No error: the process was created (it is never waited for). Addresses
// that name a file on this machine or a share are refused before anything
// starts (see opener::refuseLocalFile in main/opener_rules.h): the handler
// would open or run them.
Error openExternal(std::string address);

}  // namespace mirovela
