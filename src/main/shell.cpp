#include "main/shell.h"

#include "base/path.h"

namespace mirovela {

std::string profileFolder(std::string_view localAppData, std::string_view knownFolder,
                          std::string_view name) {
  return joinPath({isAbsolutePath(localAppData) ? localAppData : knownFolder, name});
}

std::string runtimeNotice(std::string_view name, std::string_view downloadUrl) {
  std::string text =
      "Le composant Microsoft Edge WebView2 est introuvable.\n\n"
      "Installez-le gratuitement depuis :\n";
  text.append(downloadUrl);
  text.append("\npuis relancez ");
  text.append(name);
  text.push_back('.');
  return text;
}

}  // namespace mirovela
