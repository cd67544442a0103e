// The program as shipped, with Microsoft's own WebView2 loader, on a
// machine without the WebView2 runtime (Wine has none, and no policy leads
// the loader to one): whether the loader is the image the program carries,
// mapped from memory, or a WebView2Loader.dll found beside a build that
// carries none, its call fails the same way and the user gets the notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;

// What Microsoft documents for a machine without the runtime:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
constexpr char kNoRuntime[] = "Result: 80070002";

struct Outcome {
  std::optional<DWORD> exitCode;
  std::vector<std::string> lines;
  std::optional<MessageBoxInfo> box;
};

Outcome runUntilNotice(ProgramOptions o) {
  Outcome out;
  o.whileRunning = [&](ProgramRun& run) { out.box = takeMessageBox(run); };
  ProgramRun run(o);
  out.exitCode = run.exitCode;
  out.lines = logTexts(run.log);
  return out;
}

void expectRuntimeNotice(const Outcome& out) {
  ASSERT_TRUE(out.box.has_value());
  EXPECT_EQ(out.box->caption, "Mirovela");
  EXPECT_EQ(out.box->text.rfind("Le composant Microsoft Edge WebView2 est introuvable.\n", 0), 0u)
      << out.box->text;
  EXPECT_EQ(out.exitCode, 0u);
}

TEST(MicrosoftLoader, MappedFromMemoryWithNothingBesideTheProgram) {
  ProgramOptions o;
  o.program = "mirovela_shipped.exe";  // a copy of the program that users get
  o.runtimeFolderPolicy = false;
  const Outcome out = runUntilNotice(o);
  // The entry point was reached and called: its own failure is the one
  // reported, not a loader that could not be found or mapped.
  EXPECT_THAT(out.lines, ElementsAre(kNoRuntime));
  expectRuntimeNotice(out);
}

TEST(MicrosoftLoader, FoundByNameBesideTheProgram) {
  // A program that carries no image can only have found it by name.
  ProgramOptions o;
  o.program = "mirovela_noloader.exe";
  o.runtimeFolderPolicy = false;
  o.beside = "microsoft\\WebView2Loader.dll";
  const Outcome byName = runUntilNotice(o);
  EXPECT_THAT(byName.lines, ElementsAre(kNoRuntime));
  expectRuntimeNotice(byName);

  // And the shipped program with the same file beside it maps the image it
  // carries instead, with the same outcome.
  o.program = "mirovela_shipped.exe";
  const Outcome shipped = runUntilNotice(o);
  EXPECT_EQ(shipped.lines, byName.lines);
  expectRuntimeNotice(shipped);
}

}  // namespace
}  // namespace mirovela::test
