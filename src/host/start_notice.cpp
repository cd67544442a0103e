#include "host/start_notice.h"

#include "base/log.h"

namespace mirovela {

std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code) {
  return browserNotStartedNotice(name, code, {});
}

std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code,
                                    std::string_view detail) {
  std::string text = "Le navigateur intégré n'a pas pu démarrer.\n\n";
  if (code) {
    text.append("Code d'erreur : ");
    text.append(hex32(*code));
    text.append("\n\n");
  } else if (!detail.empty()) {
    text.append("Erreur : ");
    text.append(cutText(detail, 400));
    text.append("\n\n");
  }
  text.append("Relancez ");
  text.append(name);
  text.append(". Si le problème continue, redémarrez l'ordinateur.");
  return text;
}

std::string profileInUseNotice(std::string_view name) {
  std::string text = "Le profil de ";
  text.append(name);
  text.append(
      " est déjà utilisé par une autre fenêtre, ouverte avec une autre version du "
      "navigateur intégré (après une mise à jour, par exemple).\n\n"
      "Fermez les autres fenêtres de ");
  text.append(name);
  text.append(", puis relancez ");
  text.append(name);
  text.push_back('.');
  return text;
}

}  // namespace mirovela
