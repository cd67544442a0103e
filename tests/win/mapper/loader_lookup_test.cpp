// Where the program takes the WebView2 loader entry from: the image it
// carries, whatever lies beside it; only a build that carries none looks
// for a WebView2Loader.dll by name, beside it and never where only the
// current directory or PATH would offer one.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "win_test_support.h"

namespace mirovela {
namespace {

using namespace mirovela::test;

// A probe program copied into its own folder, with the DLLs it needs.
struct ProbeFolder {
  TempDir dir;
  std::string program;

  // With besideAsLoader null, the folder holds no WebView2Loader.dll; otherwise the named test DLL
  // is copied in under that name.
  explicit ProbeFolder(const char* probe, const char* besideAsLoader = nullptr) {
    program = dir.file("probe.exe");
    copyFile(testDirectory() + "\\" + probe + ".exe", program);
    // The test image imports this DLL, so it must lie beside the program even when the image
    // itself comes from memory.
    copyFile(testDirectory() + "\\mapper_ordinal.dll", dir.file("mapper_ordinal.dll"));
    if (besideAsLoader)
      copyFile(testDirectory() + "\\" + besideAsLoader, dir.file("WebView2Loader.dll"));
  }

  // key=value lines of the probe's report.
  std::map<std::string, std::string> run(const EnvChanges& env = {},
                                         const std::string& workingDirectory = {}) {
    EnvChanges all = env;
    all["MIROVELA_TEST_MAPPED"] = std::nullopt;
    Child child(program, "probe.exe", all, workingDirectory);
    EXPECT_EQ(child.wait(), std::optional<DWORD>(0));
    std::map<std::string, std::string> report;
    for (const std::string& line : splitLines(child.stderrText())) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
  }
};

TEST(LoaderLookup, MapsTheBuiltInImageOnceEvenWithADllBesideTheProgram) {
  // The cast gives both elements one type; a bare nullptr beside a string literal would not
  // deduce.
  for (const char* beside : {static_cast<const char*>(nullptr), "mapper_image.dll"}) {
    SCOPED_TRACE(beside ? beside : "nothing beside");
    ProbeFolder folder("mapper_probe", beside);
    auto report = folder.run();
    // A key the probe did not print reads as an empty string, so a missing line fails the
    // comparison.
    EXPECT_EQ(report["entry"], "memory");
    EXPECT_EQ(report["result"], "42");
    EXPECT_EQ(report["same"], "1");
    EXPECT_EQ(report["mapped"], "1");
  }
}

// A carried image that cannot be mapped (this one refuses its attach) is
// reported as such, and no WebView2Loader.dll from the disk takes its
// place: not the one beside the program, which would run inside it. The
// DLL beside it here ends the process with 86 and leaves a mark the moment
// it is loaded.
TEST(LoaderLookup, AnImageThatCannotBeMappedSendsTheProgramToNoDll) {
  TempDir marks;
  ProbeFolder folder("mapper_probe_unmappable", "planted_loader.dll");
  auto report = folder.run({{"MIROVELA_PLANTED_MARKER", marks.file("ran")}});
  EXPECT_FALSE(fileExists(marks.file("ran"))) << "the DLL beside the program was loaded";
  EXPECT_EQ(report["entry"], "none");
  const std::string prefix = "Unable to load WebView2Loader.dll from memory: ";
  EXPECT_EQ(report["error"].substr(0, prefix.size()), prefix) << report["error"];
  EXPECT_EQ(report["error"].find("from disk"), std::string::npos) << report["error"];
  EXPECT_FALSE(report["cause"].empty());
  EXPECT_EQ(report["same"], "1");
  EXPECT_EQ(report["mapped"], "1");  // tried once, not again at the second lookup
}

TEST(LoaderLookup, ABuildWithoutAnImageUsesTheDllBesideItAndMapsNothing) {
  ProbeFolder folder("mapper_probe_empty", "mapper_image.dll");
  auto report = folder.run();
  EXPECT_EQ(report["entry"], "disk");
  EXPECT_EQ(report["result"], "42");
  EXPECT_EQ(report["same"], "1");
  EXPECT_EQ(report["mapped"], "0");
}

TEST(LoaderLookup, TheNameSearchIgnoresDllsInTheCurrentDirectoryAndOnPath) {
  ProbeFolder folder("mapper_probe_empty");
  TempDir elsewhere;
  copyFile(testDirectory() + "\\mapper_image.dll", elsewhere.file("WebView2Loader.dll"));
  // The planted loader gets its import too, so a search that wrongly found it would not be hidden
  // by a failed load.
  copyFile(testDirectory() + "\\mapper_ordinal.dll", elsewhere.file("mapper_ordinal.dll"));
  char path[32768] = "";
  GetEnvironmentVariableA("PATH", path, sizeof path);
  // One run covers both places: the folder is first on PATH and is also the current directory.
  auto report = folder.run({{"PATH", elsewhere.path() + ";" + path}}, elsewhere.path());
  EXPECT_EQ(report["entry"], "none");
  EXPECT_EQ(report["mapped"], "0");
}

TEST(LoaderLookup, ReportsBothFailures) {
  {
    ProbeFolder folder("mapper_probe_empty");
    auto report = folder.run();
    EXPECT_EQ(report["entry"], "none");
    EXPECT_EQ(report["cause"], "no WebView2 loader image is built into this program");
    const std::string prefix = "Unable to load WebView2Loader.dll from disk: ";
    const std::string suffix =
        " -- or from memory: no WebView2 loader image is built into this program";
    const std::string& error = report["error"];
    // Leaves at least one character for the system's message, and keeps the size subtraction below
    // from wrapping around.
    ASSERT_GT(error.size(), prefix.size() + suffix.size()) << error;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix);
    // The disk part is the system's message, on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(error.find('\r'), std::string::npos);
    EXPECT_EQ(report["same"], "1");
  }
  {
    // Here the DLL is found but lacks the entry, so no system message is involved and the whole
    // text can be compared.
    ProbeFolder folder("mapper_probe_empty", "mapper_image_no_entry.dll");
    auto report = folder.run();
    EXPECT_EQ(report["error"],
              "Unable to load WebView2Loader.dll from disk: WebView2Loader.dll has no "
              "CreateCoreWebView2EnvironmentWithOptions -- or from memory: no WebView2 loader "
              "image is built into this program");
  }
}

}  // namespace
}  // namespace mirovela
