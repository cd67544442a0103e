#include "gtk/engine_notice.h"

namespace mirovela {

std::string engineNotice(std::string_view name, std::string_view missing, bool stopped) {
  std::string text = "Le composant WebKitGTK ";
  text.append(stopped ? "s'est arrêté : " : "est introuvable : ");
  text.append(missing);
  text.append("\n\nInstallez ou réinstallez le paquet :\n");
  text.append(kEnginePackage);
  text.append("\npuis relancez ");
  text.append(name);
  text.push_back('.');
  return text;
}

}  // namespace mirovela
