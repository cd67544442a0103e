// After the browser ends, the ended browser can hold the profile for a
// moment: the program waits for the environment's word that its process is
// gone (where the runtime has ICoreWebView2Environment5) and tries again
// with a growing delay, about ten seconds in all, before the failure table
// decides.
#include "resilience.h"

namespace mirovela::test {
namespace {

// The browser ends, and the page calls once the program had the time to
// bring it back (longer than all the delays when waitMs says so).
ProgramOptions afterAnEnd(const std::string& heldMs, int waitMs = 6000) {
  ProgramOptions o =
      withScript({"wait 200", "process-failed browser-exited", "wait " + std::to_string(waitMs),
                  "message https://www.mirovela.fr/webe/index.php "
                  "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"",
                  "wait 300", "close"});
  o.env["MIROVELA_FAKE_PROFILE_HELD_MS"] = heldMs;
  return o;
}

void expectBroughtBack(const ProgramRun& run) {
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  const auto navigations = run.all("WebView.Navigate");
  ASSERT_EQ(navigations.size(), 2u) << run.log;
  EXPECT_EQ(navigations[1]["uri"], kStartUrl);
  EXPECT_EQ(countOf(run, "WebView.ExecuteScript"), 1u) << run.log;
}

TEST(HeldProfile, WithEnvironment5TheEndedBrowsersWordIsAwaited) {
  for (const bool heldEnvironment : {false, true}) {
    SCOPED_TRACE(heldEnvironment);
    ProgramOptions o = afterAnEnd("2500");
    if (heldEnvironment) o.env["MIROVELA_FAKE_PROFILE_HELD_ENV"] = "1";
    ProgramRun run(o);
    expectBroughtBack(run);
    EXPECT_EQ(countOf(run, "BrowserProcessExited.raise"), 1u);
    // Nothing asked for while the profile was held.
    for (const auto& c : run.all("ControllerCompleted.Invoke"))
      EXPECT_FALSE(c.contains("profileHeld")) << c.dump();
    EXPECT_EQ(countOf(run, kEnvironmentEntry), 2u);
  }
}

TEST(HeldProfile, WithoutEnvironment5TheControllerIsAskedForAgain) {
  ProgramOptions o = afterAnEnd("2500");
  o.env["MIROVELA_FAKE_NO_ENVIRONMENT5"] = "1";
  ProgramRun run(o);
  expectBroughtBack(run);
  std::size_t held = 0;
  for (const auto& c : run.all("ControllerCompleted.Invoke")) held += c.contains("profileHeld");
  EXPECT_GE(held, 1u);
  EXPECT_EQ(countOf(run, "ControllerCompleted.Invoke"), held + 2);
}

TEST(HeldProfile, HeldBeyondTheDelaysEndsByTheTable) {
  ProgramOptions o = afterAnEnd("30000", 20000);
  o.env["MIROVELA_FAKE_NO_ENVIRONMENT5"] = "1";
  std::optional<MessageBoxInfo> box;
  o.whileRunning = [&](ProgramRun& run) { box = takeMessageBox(run); };
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run(o);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(box.has_value()) << run.log;
  EXPECT_EQ(box->text.rfind("Le profil de Mirovela est déjà utilisé", 0), 0u) << box->text;
  EXPECT_EQ(run.exitCode, 1u) << run.log;
  EXPECT_EQ(logTexts(run.log).back(), "Creating controller failed with 8007139f");
  EXPECT_EQ(countOf(run, "WebView.Navigate"), 1u);
  // The delays stay within the budget, about ten seconds.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_GE(countOf(run, "ControllerCompleted.Invoke"), 4u);
}

}  // namespace
}  // namespace mirovela::test
