// What the start says: a profile held by a browser of another runtime
// version gets a notice of its own (close the other windows), status 1;
// and a start that works logs the program's version, the runtime's and
// the profile folder.
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;

TEST(StartWords, AProfileInUseAtStartSaysToCloseTheOtherWindows) {
  ProgramOptions o;
  o.fail = "controller-completion=8007139f";
  std::optional<MessageBoxInfo> box;
  o.whileRunning = [&](ProgramRun& run) { box = takeMessageBox(run); };
  ProgramRun run(o);
  ASSERT_TRUE(box.has_value()) << run.log;
  EXPECT_EQ(box->caption, "Mirovela");
  EXPECT_EQ(box->text,
            "Le profil de Mirovela est déjà utilisé par une autre fenêtre, ouverte avec une "
            "autre version du navigateur intégré (après une mise à jour, par exemple).\n\n"
            "Fermez les autres fenêtres de Mirovela, puis relancez Mirovela.");
  EXPECT_TRUE(box->hasIcon);
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_THAT(logTexts(run.log), ElementsAre("Creating controller failed with 8007139f"));
}

TEST(StartWords, AStartThatWorksLogsTheVersionsAndTheProfile) {
  ProgramRun run(withScript({"close"}));
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(run.log, "") << "nothing else";
  EXPECT_THAT(logTexts(run.startLine),
              ElementsAre(std::string("Mirovela ") + MIROVELA_PROGRAM_VERSION +
                          ", WebView2 runtime 130.0.2849.80, profile " + run.localAppData() +
                          "\\Mirovela"));
}

}  // namespace
}  // namespace mirovela::test
