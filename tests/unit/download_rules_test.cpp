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

// Whether text is whole UTF-8: no cut, stray or overlong sequence.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string repeated(const char* piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DownloadRules, NeverCutsInsideACharacter) {
  // 2-, 3- and 4-byte characters, with and without an extension: the
  // limit falls inside a character for each but the 2-byte stem.
  const struct {
    std::string stem;
    std::string extension;
  } cases[] = {
      {repeated("é", 150), ".csv"},    {repeated("€", 100), ""},    {repeated("€", 100), ".csv"},
      {repeated("€", 100), ".€€"},     {repeated("😀", 80), ".txt"}, {"a" + repeated("€", 100), ""},
      {"ab" + repeated("€", 100), ""},
  };
  for (const auto& c : cases) {
    const std::string name = safeDownloadName(c.stem + c.extension);
    EXPECT_LE(name.size(), kMaxDownloadName) << c.stem;
    EXPECT_TRUE(isUtf8(name)) << name;
    ASSERT_GE(name.size(), c.extension.size());
    EXPECT_EQ(name.substr(name.size() - c.extension.size()), c.extension) << name;
    const std::string kept = name.substr(0, name.size() - c.extension.size());
    EXPECT_EQ(c.stem.substr(0, kept.size()), kept) << "a prefix of the stem";
    // As long as the limit allows: less than one character is dropped.
    EXPECT_GT(kept.size() + c.extension.size() + 4, kMaxDownloadName) << name;
  }
}

TEST(DownloadRules, NumbersAChoiceBeforeTheExtension) {
  const struct {
    const char* name;
    int attempt;
    const char* numbered;
  } cases[] = {
      {"export.csv", 1, "export.csv"},
      {"export.csv", 2, "export (2).csv"},
      {"export.csv", 12, "export (12).csv"},
      {"README", 3, "README (3)"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      // A name whose only dots lead it has no extension: the number goes
      // at its end, never before the name.
      {".bashrc", 2, ".bashrc (2)"},
      {"..bashrc", 2, "..bashrc (2)"},
      {".config.json", 2, ".config (2).json"},
      {"notes.", 2, "notes (2)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, c.attempt), c.numbered) << c.name;
}

TEST(DownloadRules, DownloadsOnlyWhatTheTrustedDocumentCouldHaveStarted) {
  constexpr std::string_view kTop = "https://www.mirovela.fr/webe/index.php";
  constexpr std::string_view kDomain = "mirovela.fr";
  const auto top = DownloadStart::TopNavigation;
  const auto link = DownloadStart::Link;
  const struct {
    DownloadStart start;
    const char* address;
    std::string_view topDocument;
    bool foreignFrame;
    bool allowed;
    bool asked = false;  // the top document asked for this very address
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
      // The top document's own, beside a foreign frame: a link the user
      // clicked there, an export its own script made.
      {link, "https://www.mirovela.fr/webe/export.php", kTop, true, true, true},
      {link, "data:text/csv,a;b", kTop, true, true, true},
      // What it asks for is still judged by its address.
      {link, "https://foreign.example/evil.exe", kTop, true, false, true},
      {link, "file:///etc/passwd", kTop, true, false, true},
      {link, "blob:https://foreign.example/0f1e2d3c", kTop, true, false, true},
      {link, "data:text/csv,a;b", "https://foreign.example/", false, false, true},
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
    EXPECT_EQ(mayDownload(c.start, c.address, c.topDocument, kDomain, c.foreignFrame, c.asked),
              c.allowed)
        << c.address << " on " << c.topDocument << (c.foreignFrame ? " with a foreign frame" : "")
        << (c.asked ? ", asked by the top document" : "");
  }
}

}  // namespace
}  // namespace mirovela
