/*
 * Builds the French text of the browser failure box around the program's name.
 */
#include "host/start_notice.h"

#include "base/log.h"

namespace mirovela {

std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code) {
  std::string text = "Le navigateur intégré n'a pas pu démarrer.\n\n";
  // A code of 0 still prints; only nullopt skips this.
  if (code) {
    text.append("Code d'erreur : ");
    text.append(hex32(*code));
    text.append("\n\n");
  }
  text.append("Relancez ");
  text.append(name);
  text.append(". Si le problème continue, redémarrez l'ordinateur.");
  return text;
}

}  // namespace mirovela
