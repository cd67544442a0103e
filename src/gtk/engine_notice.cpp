/*
 * Builds the French start-failure text by plain string appends; the failed step alone decides
 * which wording is used.
 */
#include "gtk/engine_notice.h"

#include "host/start_notice.h"

namespace mirovela {

std::string engineNotice(std::string_view name, std::string_view missing) {
  std::string text = "Le composant WebKitGTK est introuvable : ";
  text.append(missing);
  text.append("\n\nInstallez ou réinstallez le paquet :\n");
  text.append(kEnginePackage);
  text.append("\npuis relancez ");
  text.append(name);
  text.push_back('.');
  return text;
}

std::string linuxStartNotice(const HostFailure& failure, std::string_view name) {
  // Here the subject is the missing program's path; the failure code is dropped and never shown.
  if (failure.step == HostStep::engineMissing) return engineNotice(name, failure.subject);
  return browserNotStartedNotice(name, failure.code);
}

}  // namespace mirovela
