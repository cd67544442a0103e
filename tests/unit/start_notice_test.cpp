// The box each program shows when its browser cannot start, by failed step
// and code: a missing component or program named only when it is missing,
// the code of anything else, and never WebView2 on Linux.
#include <gtest/gtest.h>

#include <functional>

#include "gtk/engine_notice.h"
#include "win/runtime_notice.h"

namespace mirovela {
namespace {

constexpr char kUrl[] = "https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr char kEngineProgram[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";

std::string notStarted(const char* code, const char* detail = nullptr) {
  std::string text = "Le navigateur intégré n'a pas pu démarrer.\n\n";
  if (code) text = text + "Code d'erreur : " + code + "\n\n";
  if (detail) text = text + "Erreur : " + detail + "\n\n";
  return text + "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.";
}

const std::string kRuntimeMissing =
    "Le composant Microsoft Edge WebView2 est introuvable.\n\n"
    "Installez-le gratuitement depuis :\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/\n"
    "puis relancez Mirovela.";

const std::string kEngineMissing =
    "Le composant WebKitGTK est introuvable : "
    "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\n\n"
    "Installez ou réinstallez le paquet :\nlibwebkit2gtk-4.1-0\npuis relancez Mirovela.";

using Notice = std::function<std::string(const HostFailure&)>;
const Notice kWindows = [](const HostFailure& f) {
  return windowsStartNotice(f, "Mirovela", kUrl);
};
const Notice kLinux = [](const HostFailure& f) { return linuxStartNotice(f, "Mirovela"); };

TEST(StartNotice, ByPlatformStepAndCode) {
  struct Case {
    const char* platform;
    HostStep step;
    std::optional<std::uint32_t> code;
    std::string expected;
  } cases[] = {
      // The runtime is missing: the loader finds none, or there is no loader
      // (the Windows platform reports that as the engine missing).
      {"windows", HostStep::engineStart, 0x80070002u, kRuntimeMissing},
      {"windows", HostStep::engineMissing, std::nullopt, kRuntimeMissing},
      // Anything else names the code, never the component.
      {"windows", HostStep::engineStart, 0x80004005u, notStarted("80004005")},
      {"windows", HostStep::engineStart, 0x80070005u, notStarted("80070005")},
      {"windows", HostStep::engineStart, 0x80070003u, notStarted("80070003")},
      {"windows", HostStep::engineStart, 0x00000001u, notStarted("00000001")},
      // Without a code, the Windows box gives the error's text: the carried
      // loader that cannot be mapped is no missing runtime.
      {"windows", HostStep::window, std::nullopt, notStarted(nullptr, "x")},
      {"windows", HostStep::engineStart, std::nullopt, notStarted(nullptr, "x")},
      // The Linux program names the engine's program only when it is
      // missing, and never speaks of WebView2, whatever the code.
      {"linux", HostStep::engineMissing, std::nullopt, kEngineMissing},
      {"linux", HostStep::engineStart, 0x80070002u, notStarted("80070002")},
      {"linux", HostStep::engineStart, std::nullopt, notStarted(nullptr)},
      {"linux", HostStep::window, std::nullopt, notStarted(nullptr)},
      {"linux", HostStep::transport, std::nullopt, notStarted(nullptr)},
  };
  for (const auto& c : cases) {
    const bool onLinux = std::string_view(c.platform) == "linux";
    HostFailure failure{c.step, Error::make("x"), onLinux ? kEngineProgram : "", c.code};
    const std::string text = (onLinux ? kLinux : kWindows)(failure);
    EXPECT_EQ(text, c.expected) << c.platform << " " << static_cast<int>(c.step) << " "
                                << (c.code ? *c.code : 0);
    if (onLinux) EXPECT_EQ(text.find("WebView2"), std::string::npos);
  }
}

}  // namespace
}  // namespace mirovela
