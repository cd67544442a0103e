/*
 * Joins the application's name to the first folder when that is absolute, otherwise to the second,
 * unchecked.
 */
#include "main/shell.h"

#include "base/path.h"

namespace mirovela {

std::string profileFolder(std::string_view localAppData, std::string_view knownFolder,
                          std::string_view name) {
  return joinPath({isAbsolutePath(localAppData) ? localAppData : knownFolder, name});
}

}  // namespace mirovela
