#include "main/shell.h"

#include "base/path.h"

namespace mirovela {

std::string profileFolder(std::string_view localAppData, std::string_view knownFolder,
                          std::string_view name) {
  if (isAbsolutePath(localAppData)) return joinPath({localAppData, name});
  // The system's answer is held to the same rule: a known-folder call can
  // succeed with an empty path.
  if (isAbsolutePath(knownFolder)) return joinPath({knownFolder, name});
  return {};
}

}  // namespace mirovela
