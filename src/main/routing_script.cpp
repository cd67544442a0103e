// PLACEHOLDER: the link routing work replaces this file.
#include "main/shell.h"

namespace mirovela {

std::string routingScript(std::string_view) { return ""; }

}  // namespace mirovela
