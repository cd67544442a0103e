/*
 * Pins down the rules for opening an address outside the window: which addresses are refused as
 * local files, how PATH and PATHEXT are read, where the program to run is found, and how its
 * command line is quoted. The rules take the environment, the current directory and the file
 * lookups through LookupInputs, so Windows behaviour is tested without touching a real file
 * system. FakeSystem supplies those inputs: a test fills its maps first, then calls find, or takes
 * inputs and calls findProgram itself. Most tests are tables, with each row's label or input
 * streamed into the failure message.
 */
#include "main/opener_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirovela::opener {
namespace {

// ---- refusing local files ----

TEST(RefuseLocalFile, RefusesWhatNamesAFileOnThisMachineOrAShare) {
  // A single letter before the colon counts as a drive, not a scheme, which is why "z:" and
  // "C:calc.exe" are here. Either slash can stand in either place of a share's leading pair. In
  // the row with control characters the space after \x1f also ends the hex escape, which would
  // otherwise take in the "f" of "file".
  const char* refused[] = {
      "file:///C:/Windows/System32/calc.exe",
      "FILE:///c:/x",
      "FiLe://server/share/x.exe",
      "file:calc.exe",
      "  file:///c:/x",
      "\x01\x1f file:///c:/x",
      "fi\tle:///c:/x",   // a URL parser drops the tab
      "\nfi\r\nle:///c:/x",
      "C:\\Windows\\System32\\calc.exe",
      "c:/Windows/System32/calc.exe",
      "C:calc.exe",  // drive-relative
      "z:",
      " C:\\x",
      "\\\\server\\share\\x.exe",
      "//server/share/x.exe",
      "\\/server/share",
      "/\\server\\share",
      "\\Windows\\calc.exe",  // rooted on the current drive
      "/tmp/x",
      "calc",  // no scheme: a file name to the handler
      "calc.exe",
      "..\\x.exe",
      "example.com/path",
      "1http://example.com",  // a scheme starts with a letter
      ":foo",
  };
  for (const char* address : refused) {
    // The message must hold the address exactly as it was given, with its leading blanks, tabs and
    // line breaks, not a form cleaned for the scheme check.
    const Error e = refuseLocalFile(address);
    ASSERT_TRUE(e) << address;
    EXPECT_NE(e.text().find(address), std::string::npos) << e.text();
  }
  EXPECT_EQ(refuseLocalFile("C:\\x").text(), "refusing to open a local file: C:\\x");
}

// Only the start of the text decides. "files:" and "filex:" show that the scheme must equal
// "file", not merely begin with it, and a file address or share path further along, in a path or a
// query, does not count. After its first letter a scheme may hold "+", "-" and ".".
TEST(RefuseLocalFile, LetsWebAddressesOtherSchemesAndTheEmptyTextPass) {
  const char* passed[] = {
      "",
      "   ",
      "https://www.mirovela.fr/webe/index.php",
      "http://example.com/a b\"c\\d",
      "HTTPS://EXAMPLE.COM",
      "mailto:someone@example.com",
      "tel:+33123456789",
      "ms-settings:display",
      "git+ssh://host/repo",
      "web.cal:x",
      "https://example.com/file:///c:/x",
      "https://example.com/?u=\\\\server\\share",
      "filex:thing",
      "files:thing",
  };
  for (const char* address : passed) EXPECT_FALSE(refuseLocalFile(address)) << address;
}

// ---- PATH and PATHEXT ----

TEST(SplitPathList, SplitsOutsideQuotesAndSkipsEmptyItems) {
  // Quotes only switch the meaning of the semicolon and are dropped from the item, wherever they
  // stand in it. An unclosed quote runs to the end of the value. Emptiness is judged after the
  // quotes are gone, so a bare pair of quotes gives no item.
  struct Case {
    std::string value;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {";;;", {}},
      {"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
      {";C:\\a;;C:\\b;", {"C:\\a", "C:\\b"}},
      {"\"C:\\with;semi\";D:\\", {"C:\\with;semi", "D:\\"}},
      {"C:\\Program \"Files\";x", {"C:\\Program Files", "x"}},
      {"\"\";a", {"a"}},
      {"\"C:\\open;quote", {"C:\\open;quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitPathList(c.value), c.items) << c.value;
}

TEST(ExecutableExtensions, NormalisesPathextAndDefaultsWhenNothingIsLeft) {
  // Unset, empty and separators alone all fall back to this list. Its order matters, as the search
  // tries extensions in list order.
  const std::vector<std::string> defaults = {".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(executableExtensions(std::nullopt), defaults);
  EXPECT_EQ(executableExtensions(""), defaults);
  EXPECT_EQ(executableExtensions(";;"), defaults);
  EXPECT_EQ(executableExtensions(".EXE;Cmd;;.Js"),
            (std::vector<std::string>{".exe", ".cmd", ".js"}));
}

// A path is absolute only when it means the same place whatever the current directory is. "C:bin"
// depends on the current directory of that drive, "\bin" on the current drive, and "\\server"
// names no share yet. The search below relies on this to tell which PATH entries can be trusted by
// themselves.
TEST(IsAbsolutePath, NeedsADriveAndRootOrAShare) {
  EXPECT_TRUE(isAbsolutePath("C:\\"));
  EXPECT_TRUE(isAbsolutePath("c:/bin"));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share"));
  EXPECT_TRUE(isAbsolutePath("//server/share/bin"));
  EXPECT_FALSE(isAbsolutePath("C:"));
  EXPECT_FALSE(isAbsolutePath("C:bin"));
  EXPECT_FALSE(isAbsolutePath("\\bin"));
  EXPECT_FALSE(isAbsolutePath("\\\\server"));
  EXPECT_FALSE(isAbsolutePath("bin"));
  EXPECT_FALSE(isAbsolutePath(""));
}

// ---- finding the program ----

// A file system of a few paths (compared in any letter case, as Windows
// does) and an environment that tells unset from empty.
struct FakeSystem {
  // A missing key reads as unset and an empty value as set. The difference counts for
  // NoDefaultCurrentDirectoryInExePath, where being set is enough, whatever the value.
  std::map<std::string, std::string> env;
  std::map<std::string, bool> files;  // lower-cased path -> is a directory
  std::string cwd = "C:\\work";
  // Paths in the order fileInfo was asked about them, misses included, spelled as they were
  // passed.
  std::vector<std::string> probed;

  void file(const std::string& path) { files[lower(path)] = false; }
  void dir(const std::string& path) { files[lower(path)] = true; }

  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  // The lambdas hold this object's address and read the maps when they are called, so the
  // FakeSystem must outlive the LookupInputs it returns. sameFile is not set here, so a test that
  // needs it sets it on the result.
  LookupInputs inputs() {
    LookupInputs in;
    in.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    in.currentDirectory = cwd;
    in.fileInfo = [this](const std::string& path) {
      probed.push_back(path);
      auto it = files.find(lower(path));
      if (it == files.end()) return FileInfo{};
      return FileInfo{true, it->second};
    };
    return in;
  }

  // The located path, or "error: <text>".
  std::string find() {
    Error e;
    std::string path = findProgram("rundll32", inputs(), &e);
    // An error must come with an empty path, so that a caller cannot start a match that was
    // rejected. Folding both outcomes into one string lets a table state either in its expected
    // column.
    if (e) {
      EXPECT_TRUE(path.empty());
      return "error: " + e.text();
    }
    return path;
  }
};

// The two failures are distinct: the first means no candidate matched, the second that one did,
// but only by way of the current directory or a relative entry.
const std::string kNotFound = "error: exec: \"rundll32\": executable file not found in %PATH%";
const std::string kRelative =
    "error: exec: \"rundll32\": cannot run executable found relative to current directory";

TEST(FindProgram, SearchesPathDirectoriesAndExtensionsInOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    // The result takes its folder's spelling from the PATH entry, not from the file: the first row
    // registers System32 and expects system32. An entry that already ends in a separator gets no
    // second one.
    std::string expected;
  } cases[] = {
      {"found in the system folder",
       {{"PATH", "C:\\Windows\\system32;C:\\Windows"}},
       {"C:\\Windows\\System32\\rundll32.exe"},
       {},
       "C:\\Windows\\system32\\rundll32.exe"},
      {"first directory wins",
       {{"PATH", "D:\\tools;C:\\Windows\\system32"}},
       {"C:\\Windows\\system32\\rundll32.exe", "D:\\tools\\rundll32.exe"},
       {},
       "D:\\tools\\rundll32.exe"},
      {"default extension order: .com before .exe",
       {{"PATH", "D:\\tools"}},
       {"D:\\tools\\rundll32.exe", "D:\\tools\\rundll32.com"},
       {},
       "D:\\tools\\rundll32.com"},
      {"PATHEXT order, lower-cased, dot added",
       {{"PATH", "D:\\tools"}, {"PATHEXT", "CMD;.EXE"}},
       {"D:\\tools\\rundll32.exe", "D:\\tools\\rundll32.cmd"},
       {},
       "D:\\tools\\rundll32.cmd"},
      {"extension not in PATHEXT is not tried",
       {{"PATH", "D:\\tools"}, {"PATHEXT", ".bat"}},
       {"D:\\tools\\rundll32.exe"},
       {},
       kNotFound},
      {"a directory of that name is passed over",
       {{"PATH", "D:\\tools;C:\\Windows\\system32"}},
       {"C:\\Windows\\system32\\rundll32.exe"},
       {"D:\\tools\\rundll32.com", "D:\\tools\\rundll32.exe"},
       "C:\\Windows\\system32\\rundll32.exe"},
      {"quoted entry with a semicolon, trailing separator",
       {{"PATH", "\"D:\\a;b\\\";C:\\x"}},
       {"D:\\a;b\\rundll32.exe"},
       {},
       "D:\\a;b\\rundll32.exe"},
      {"share entry is absolute",
       {{"PATH", "\\\\srv\\tools"}},
       {"\\\\srv\\tools\\rundll32.exe"},
       {},
       "\\\\srv\\tools\\rundll32.exe"},
      {"PATH unset", {}, {"C:\\Windows\\system32\\rundll32.exe"}, {}, kNotFound},
      {"PATH empty", {{"PATH", ""}}, {"C:\\Windows\\system32\\rundll32.exe"}, {}, kNotFound},
      {"nowhere", {{"PATH", "C:\\Windows\\system32"}}, {}, {}, kNotFound},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.env = c.env;
    for (const auto& f : c.files) sys.file(f);
    for (const auto& d : c.dirs) sys.dir(d);
    EXPECT_EQ(sys.find(), c.expected) << c.what;
  }
}

// A match from the current directory or a relative entry is not skipped in favour of a later one:
// it makes the search fail unless an absolute entry leads to the same file. With
// C:\work\rundll32.exe present and PATH naming only the system folder, the two files differ, so
// the result is kRelative even though the system copy exists. With PATH ".;C:\work" the absolute
// entry reaches the very file found first, and its path is returned.
TEST(FindProgram, NeverRunsAMatchThatOnlyTheCurrentDirectoryOrARelativeEntryGives) {
  const std::string system = "C:\\Windows\\system32\\rundll32.exe";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
    std::string expected;
    // The rows' files are laid out around this default: "bin" and "C:bin" both resolve to
    // C:\work\bin, and "\tools" to C:\tools. Only the row about the system folder replaces it.
    std::string cwd = "C:\\work";
  } cases[] = {
      {"different file in cwd", {{"PATH", "C:\\Windows\\system32"}},
       {"C:\\work\\rundll32.exe", system}, kRelative},
      {"cwd match, but another extension earlier in the cwd", {{"PATH", "C:\\Windows\\system32"}},
       {"C:\\work\\rundll32.bat", system}, kRelative},
      {"cwd match only", {{"PATH", "D:\\none"}}, {"C:\\work\\rundll32.exe"}, kRelative},
      {"cwd not searched when the variable is set, even empty",
       {{"PATH", "C:\\Windows\\system32"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\work\\rundll32.exe", system}, system},
      {"cwd not searched, any value",
       {{"PATH", "C:\\Windows\\system32"}, {"NoDefaultCurrentDirectoryInExePath", "0"}},
       {"C:\\work\\rundll32.exe", system}, system},
      {"cwd is the system folder itself: same file, confirmed",
       {{"PATH", "c:\\windows\\SYSTEM32\\"}}, {system}, "c:\\windows\\SYSTEM32\\rundll32.exe",
       "C:\\Windows\\System32"},
      {"relative entry only", {{"PATH", "bin"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\work\\bin\\rundll32.exe"}, kRelative},
      {"relative entry, then a different absolute match",
       {{"PATH", "bin;C:\\Windows\\system32"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\work\\bin\\rundll32.exe", system}, kRelative},
      {"relative entry confirmed by the same file",
       {{"PATH", "..\\work\\bin;C:\\work\\bin"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\work\\bin\\rundll32.exe"}, "C:\\work\\bin\\rundll32.exe"},
      {"rooted entry on the current drive is relative",
       {{"PATH", "\\tools;C:\\Windows\\system32"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\tools\\rundll32.exe", system}, kRelative},
      {"drive-relative entry is relative",
       {{"PATH", "C:bin;C:\\Windows\\system32"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {"C:\\work\\bin\\rundll32.exe", system}, kRelative},
      {"cwd match and a different relative match", {{"PATH", "bin;C:\\Windows\\system32"}},
       {"C:\\work\\rundll32.exe", "C:\\work\\bin\\rundll32.exe", system}, kRelative},
      {"cwd match confirmed through '.' then absolute",
       {{"PATH", ".;C:\\work"}}, {"C:\\work\\rundll32.exe"}, "C:\\work\\rundll32.exe"},
      {"relative entries without match do no harm",
       {{"PATH", "bin;.;C:\\Windows\\system32"}}, {system}, system},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.env = c.env;
    // Must be set before find, which hands the current directory over when it builds the inputs.
    sys.cwd = c.cwd;
    for (const auto& f : c.files) sys.file(f);
    EXPECT_EQ(sys.find(), c.expected) << c.what;
  }
}

TEST(FindProgram, SameFileHookConfirmsAMatchUnderAnotherName) {
  FakeSystem sys;
  sys.env = {{"PATH", "C:\\Windows\\system32"}};
  sys.file("C:\\work\\rundll32.exe");
  sys.file("C:\\Windows\\system32\\rundll32.exe");
  LookupInputs in = sys.inputs();
  // Compared by path these two differ and would give kRelative, as in the first row of the test
  // above. The hook accepts one argument order only: the earlier match first, the absolute
  // candidate second. The absolute candidate is the one returned.
  in.sameFile = [](const std::string& a, const std::string& b) {
    return a == "C:\\work\\rundll32.exe" && b == "C:\\Windows\\system32\\rundll32.exe";
  };
  Error e;
  EXPECT_EQ(findProgram("rundll32", in, &e), "C:\\Windows\\system32\\rundll32.exe");
  EXPECT_FALSE(e) << e.text();
}

// The current directory is tried before PATH, and "bin" is joined to it before the lookup. One
// extension and no files leave exactly one probe for each folder.
TEST(FindProgram, TestsCandidatesAsAbsolutePaths) {
  FakeSystem sys;
  sys.env = {{"PATH", "bin"}, {"PATHEXT", ".exe"}};
  sys.find();
  EXPECT_EQ(sys.probed, (std::vector<std::string>{"C:\\work\\rundll32.exe",
                                                  "C:\\work\\bin\\rundll32.exe"}));
}

// ---- quoting ----

TEST(QuoteArgument, FollowsTheWindowsArgumentConvention) {
  // Backslashes are special only in a run that ends at a quote. A run of n before a quote in the
  // text becomes 2n+1, so the quote stays literal; a run at the end of an enclosed argument
  // becomes 2n, so the closing quote still closes. Elsewhere they are copied, as the leading pair
  // of the share path shows. Empty text needs the bare pair of quotes, or the argument would
  // vanish.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"https://example.com/a?b=c&d", "https://example.com/a?b=c&d"},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {" ", "\" \""},
      {"a\"b", "a\\\"b"},  // a quote alone does not enclose
      {"\"", "\\\""},
      {"a b\"c", "\"a b\\\"c\""},
      {"a\\b", "a\\b"},
      {"a\\\\b c", "\"a\\\\b c\""},  // backslashes not before a quote stay
      {"a\\\"b", "a\\\\\\\"b"},      // one backslash before a quote: 3 + quote
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},  // two: 5 + quote
      {"a\\", "a\\"},                // not enclosed: trailing backslash stays single
      {"a b\\", "\"a b\\\\\""},      // enclosed: doubled before the closing quote
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"\\\\server\\share dir\\", "\"\\\\server\\share dir\\\\\""},
      {"\n\r\v", "\n\r\v"},  // only space and tab separate arguments
  };
  for (const Case& c : cases) EXPECT_EQ(quoteArgument(c.in), c.out) << c.in;
}

TEST(CommandLine, JoinsTheQuotedVector) {
  EXPECT_EQ(commandLine(argumentVector("https://www.mirovela.fr/x")),
            "rundll32 url.dll,FileProtocolHandler https://www.mirovela.fr/x");
  // An empty address keeps its place as an argument of its own instead of leaving just a trailing
  // space.
  EXPECT_EQ(commandLine(argumentVector("")), "rundll32 url.dll,FileProtocolHandler \"\"");
  EXPECT_EQ(commandLine(argumentVector("http://x/a b")),
            "rundll32 url.dll,FileProtocolHandler \"http://x/a b\"");
}

}  // namespace
}  // namespace mirovela::opener
