// The external opener: hands an address that leaves the application to
// the system's handler for its scheme.
#pragma once

#include <string>

#include "base/error.h"

namespace mirovela {

// No error: the handler was started (it is never waited for). Only an
// address that checkExternalAddress (main/external_address.h) lets through
// with the schemes that the build names (externalSchemes) gets that far;
// any other is refused before anything starts, with the reason.
Error openExternal(std::string address);

// Each platform's launcher (its folder): starts the system's handler
// for an address that openExternal has checked.
Error launchExternal(const std::string& address);

}  // namespace mirovela
