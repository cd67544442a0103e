#include "win/runtime_notice.h"

#include "host/start_notice.h"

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

bool runtimeIsMissing(const HostFailure& failure) {
  if (failure.step == HostStep::engineMissing) return true;
  return failure.step == HostStep::engineStart && failure.code == kRuntimeNotFound;
}

std::string windowsStartNotice(const HostFailure& failure, std::string_view name,
                               std::string_view downloadUrl) {
  if (runtimeIsMissing(failure)) return runtimeNotice(name, downloadUrl);
  // Without a code, the error's own text says what went wrong (the carried
  // loader that could not be mapped, and why).
  return browserNotStartedNotice(name, failure.code, failure.error.text());
}

}  // namespace mirovela
