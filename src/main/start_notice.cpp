/*
 * Turns a start failure into one of two texts: a missing runtime is ruled out first, and
 * everything else gets the general notice.
 */
#include "main/start_notice.h"

#include "base/log.h"
#include "win/runtime_notice.h"

namespace mirovela {

bool runtimeIsMissing(HostPlatform platform, const HostFailure& failure) {
  if (platform != HostPlatform::windows) return false;
  if (failure.step == HostStep::loader) return true;
  // The code counts only at this step: 0x80070002 from any other, the loader aside, gets the
  // general notice.
  return failure.step == HostStep::environmentCall && failure.code == kRuntimeNotFound;
}

std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code) {
  std::string text = "Le navigateur intégré n'a pas pu démarrer.\n\n";
  // Without a code the whole paragraph goes, its blank line included.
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

std::string startFailureNotice(HostPlatform platform, const HostFailure& failure,
                               std::string_view name, std::string_view downloadUrl) {
  if (runtimeIsMissing(platform, failure)) return runtimeNotice(name, downloadUrl);
  return browserNotStartedNotice(name, failure.code);
}

}  // namespace mirovela
