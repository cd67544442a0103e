/*
 * Checks the two decisions about a download: the name its file gets and whether it may start at
 * all. Names go through safeDownloadName, which reduces a suggestion to one harmless file name,
 * and numberedName, which makes variants of a name. mayDownload is judged on the kind of start,
 * the address, the window's top document and the presence of a foreign frame. The functions are
 * called with plain values, so no file or window is needed.
 */
#include "host/download_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace mirovela {
namespace {

// The name is what follows the last slash or backslash, with dots and blanks trimmed at both ends;
// if nothing is left, the default name steps in, as for "a/". Each byte of invalid UTF-8 gives one
// '_', so ED A0 80 becomes three.
TEST(DownloadRules, KeepsAnOrdinaryNameAndCleansAHostileOne) {
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"export.csv", "export.csv"},
      {"Relevé de notes 2026.pdf", "Relevé de notes 2026.pdf"},
      {"archive.tar.gz", "archive.tar.gz"},
      // No way out of the folder, and no other folder.
      {"../../.bashrc", "bashrc"},
      {"..\\..\\AppData\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"a/", "téléchargement"},
      {"..", "téléchargement"},
      {".", "téléchargement"},
      // No hidden file.
      {".profile", "profile"},
      {" . .ssh", "ssh"},
      // No control characters (a newline would forge a line of a listing).
      {"ex\nport\r.csv", "export.csv"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"c1\xC2\x85x\xC2\x9F.txt", "c1x.txt"},
      // Invalid UTF-8 becomes '_' so the name can be shown.
      {"bad\xFF\xC3.txt", "bad__.txt"},
      {"over\xC0\xAFlong.txt", "over__long.txt"},
      {"sur\xED\xA0\x80.txt", "sur___.txt"},
      // Trailing dots and blanks go too.
      {"name. . ", "name"},
      {"", "téléchargement"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.name) << c.suggested;
}

TEST(DownloadRules, CutsALongNameAtACharacterKeepingItsExtension) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "é";  // 300 bytes
  const std::string name = safeDownloadName(longName + ".csv");
  EXPECT_LE(name.size(), kMaxDownloadName);
  EXPECT_EQ(name.substr(name.size() - 4), ".csv");
  // These 196 bytes are 98 whole two-byte letters. With the 4 bytes of ".csv" the name needs 200,
  // so the cut must fall no earlier.
  EXPECT_EQ(name.substr(0, 196), longName.substr(0, 196));
  EXPECT_EQ(safeDownloadName(name), name) << "a safe name stays as it is";
}

// Number 1 stands for the name itself; from 2 on the number goes before the last dot, or at the
// end if there is none.
TEST(DownloadRules, NumbersAChoiceBeforeTheExtension) {
  EXPECT_EQ(numberedName("export.csv", 1), "export.csv");
  EXPECT_EQ(numberedName("export.csv", 2), "export (2).csv");
  EXPECT_EQ(numberedName("export.csv", 12), "export (12).csv");
  EXPECT_EQ(numberedName("README", 3), "README (3)");
  EXPECT_EQ(numberedName("archive.tar.gz", 2), "archive.tar (2).gz");
}

TEST(DownloadRules, DownloadsOnlyWhatTheTrustedDocumentCouldHaveStarted) {
  constexpr std::string_view kTop = "https://www.mirovela.fr/webe/index.php";
  constexpr std::string_view kDomain = "mirovela.fr";
  const auto top = DownloadStart::TopNavigation;
  const auto link = DownloadStart::Link;
  const struct {
    DownloadStart start;
    const char* address;
    // Must itself be an https address within the domain, or the download is refused whatever its
    // own address; an empty text counts as no such document.
    std::string_view topDocument;
    // With a foreign frame present, a link may still fetch a blob whose address names the
    // application's own origin. Links to data: and https: addresses are refused then, since they
    // do not tell which frame started them.
    bool foreignFrame;
    bool allowed;
  } cases[] = {
      // The application's own exports.
      {link, "blob:https://www.mirovela.fr/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", kTop, false,
       true},
      {link, "blob:https://www.mirovela.fr/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", kTop, true, true},
      {link, "https://www.mirovela.fr/webe/export.php?f=csv", kTop, false, true},
      {link, "data:text/csv,a;b", kTop, false, true},
      {top, "https://www.mirovela.fr/webe/export.csv", kTop, false, true},
      // An export served from elsewhere, reached by the top document.
      {top, "https://files.example/signed/export.csv", kTop, true, true},
      // What a foreign frame could start.
      {link, "blob:https://foreign.example/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", kTop, true,
       false},
      {link, "blob:null/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", kTop, true, false},
      {link, "data:application/octet-stream,MZ", kTop, true, false},
      {link, "https://www.mirovela.fr/webe/export.php", kTop, true, false},
      {link, "https://foreign.example/evil.exe", kTop, false, false},
      {link, "http://www.mirovela.fr/webe/export.php", kTop, false, false},
      {link, "blob:http://www.mirovela.fr/0f1e2d3c", kTop, false, false},
      {link, "blob:https://www.mirovela.fr.evil.example/0f1e2d3c", kTop, false, false},
      {link, "file:///etc/passwd", kTop, false, false},
      // No trusted document in the window: nothing at all.
      {top, "https://www.mirovela.fr/webe/export.csv", "https://foreign.example/", false, false},
      {top, "https://www.mirovela.fr/webe/export.csv", "http://www.mirovela.fr/webe/", false,
       false},
      {link, "blob:https://www.mirovela.fr/0f1e2d3c", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayDownload(c.start, c.address, c.topDocument, kDomain, c.foreignFrame), c.allowed)
        << c.address << " on " << c.topDocument << (c.foreignFrame ? " with a foreign frame" : "");
  }
}

}  // namespace
}  // namespace mirovela
