// PLACEHOLDER: the opener work replaces this file.
#include "main/opener.h"

namespace mirovela {

Error openExternal(std::string) { return Error::make("not yet available"); }

}  // namespace mirovela
