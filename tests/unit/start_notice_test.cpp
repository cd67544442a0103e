// The box shown when the browser cannot start, by platform, failed step
// and code.
#include <gtest/gtest.h>

#include "main/start_notice.h"
#include "win/runtime_notice.h"

namespace mirovela {
namespace {

constexpr char kUrl[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string notStarted(const char* code) {
  std::string text = "Le navigateur intégré n'a pas pu démarrer.\n\n";
  if (code) text = text + "Code d'erreur : " + code + "\n\n";
  return text + "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.";
}

TEST(StartNotice, ByPlatformStepAndCode) {
  const std::string runtime = runtimeNotice("Mirovela", kUrl);
  struct Case {
    HostPlatform platform;
    HostStep step;
    std::optional<std::uint32_t> code;
    std::string expected;
  } cases[] = {
      // The runtime is missing: the loader finds none, or there is no loader.
      {HostPlatform::windows, HostStep::environmentCall, 0x80070002u, runtime},
      {HostPlatform::windows, HostStep::loader, std::nullopt, runtime},
      // Anything else names the code, never the component.
      {HostPlatform::windows, HostStep::environmentCall, 0x80004005u, notStarted("80004005")},
      {HostPlatform::windows, HostStep::environmentCall, 0x80070005u, notStarted("80070005")},
      {HostPlatform::windows, HostStep::environmentCall, 0x80070003u, notStarted("80070003")},
      {HostPlatform::windows, HostStep::environmentCall, 0x00000001u, notStarted("00000001")},
      {HostPlatform::windows, HostStep::window, std::nullopt, notStarted(nullptr)},
      // The Linux program never speaks of WebView2, whatever the code.
      {HostPlatform::linux, HostStep::environmentCall, 0x80070002u, notStarted("80070002")},
      {HostPlatform::linux, HostStep::loader, std::nullopt, notStarted(nullptr)},
      {HostPlatform::linux, HostStep::window, std::nullopt, notStarted(nullptr)},
      {HostPlatform::linux, HostStep::transport, std::nullopt, notStarted(nullptr)},
  };
  for (const auto& c : cases) {
    HostFailure failure{c.step, Error::make("x"), {}, c.code};
    const std::string text = startFailureNotice(c.platform, failure, "Mirovela", kUrl);
    EXPECT_EQ(text, c.expected) << static_cast<int>(c.step) << " " << (c.code ? *c.code : 0);
    if (c.platform == HostPlatform::linux) EXPECT_EQ(text.find("WebView2"), std::string::npos);
  }
}

}  // namespace
}  // namespace mirovela
