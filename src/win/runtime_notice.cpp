#include "win/runtime_notice.h"

namespace mirovela {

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
