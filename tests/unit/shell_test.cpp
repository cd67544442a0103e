// The shell's portable pieces: path joining and the profile folder,
// window placement, the notice text, the log format and the
// internal-address rule.
#include <gtest/gtest.h>

#include "base/address.h"
#include "base/log.h"
#include "base/path.h"
#include "base/utf.h"
#include "host/window_layout.h"
#include "main/shell.h"
#include "win/runtime_notice.h"

namespace mirovela {
namespace {

// The name is appended only to an absolute folder, one with a drive and a separator or a UNC
// share. `\rooted\only`, `C:drive-relative` and a bare `C:` still depend on the current drive or
// folder, so they get the fallback passed as second argument, just like an empty value. The result
// is also cleaned: slashes turn into backslashes, doubled separators collapse, and `AppData\..`
// drops out.
TEST(ProfileFolder, JoinsLocalAppDataAndTheName) {
  struct Case {
    const char* localAppData;
    const char* expected;
  } cases[] = {
      {R"(C:\Users\ana\AppData\Local)", R"(C:\Users\ana\AppData\Local\Mirovela)"},
      {R"(C:\Users\ana\AppData\Local\)", R"(C:\Users\ana\AppData\Local\Mirovela)"},
      {R"(C:\Users\ana\AppData\Local\\)", R"(C:\Users\ana\AppData\Local\Mirovela)"},
      {"C:/Users/ana/AppData/Local", R"(C:\Users\ana\AppData\Local\Mirovela)"},
      {R"(C:\Users\ana\.\AppData\..\Local)", R"(C:\Users\ana\Local\Mirovela)"},
      {R"(\\server\share\profiles\ana)", R"(\\server\share\profiles\ana\Mirovela)"},
      {R"(C:\)", R"(C:\Mirovela)"},
      // Never under the current folder: the system's folder instead.
      {"", R"(D:\Known\Local\Mirovela)"},
      {"relative", R"(D:\Known\Local\Mirovela)"},
      {R"(\rooted\only)", R"(D:\Known\Local\Mirovela)"},
      {"C:drive-relative", R"(D:\Known\Local\Mirovela)"},
      {"C:", R"(D:\Known\Local\Mirovela)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(profileFolder(c.localAppData, R"(D:\Known\Local)", "Mirovela"), c.expected)
        << c.localAppData;
}

// The known-folder call can succeed and hand over no path (null, which the
// Windows entry reads as empty) or an empty one: the profile must not then
// become the relative "Mirovela", under whatever the current folder is.
TEST(ProfileFolder, IsNeverRelativeWhenTheSystemFolderIsNoBetter) {
  for (const char* known : {"", "relative", R"(\rooted\only)", "C:"}) {
    for (const char* localAppData : {"", "relative"})
      EXPECT_EQ(profileFolder(localAppData, known, "Mirovela"), "")
          << localAppData << " / " << known;
    // An absolute variable needs no system folder.
    EXPECT_EQ(profileFolder(R"(C:\Users\ana\AppData\Local)", known, "Mirovela"),
              R"(C:\Users\ana\AppData\Local\Mirovela)")
        << known;
  }
}

// A `..` removes the part before it, and stays when none is left: in `a\b\..\..\..\c` the first
// two remove b and a, the third remains. Under a drive root there is nothing to climb to, so it
// vanishes.
TEST(Path, CleansLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {R"(C:\..\x)", R"(C:\x)"},
      {R"(a\.\b\)", R"(a\b)"},
      {"a//b", R"(a\b)"},
      {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  // Joining only empty parts gives an empty path, not the "." that stands for the current folder.
  EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(WindowPlacement, CentresByArithmeticShift) {
  struct Case {
    std::int32_t screenW, screenH;
    std::uint32_t width, height;
    std::int32_t x, y, w, h;
  } cases[] = {
      {1920, 1080, 1280, 800, 320, 140, 1280, 800}, {1366, 768, 1280, 800, 43, -16, 1280, 800},
      {1280, 720, 1280, 800, 0, -40, 1280, 800},    {1279, 800, 1280, 800, -1, 0, 1280, 800},
      {1920, 1080, 0, 0, 640, 300, 640, 480},
  };
  for (const auto& c : cases) {
    HostOptions o;
    o.width = c.width;
    o.height = c.height;
    o.centerOnScreen = true;
    const WindowPlacement p = placeWindow(o, c.screenW, c.screenH);
    EXPECT_FALSE(p.systemPosition);
    EXPECT_EQ(p.x, c.x) << c.screenW;
    EXPECT_EQ(p.y, c.y) << c.screenH;
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
  }
  HostOptions uncentred;
  uncentred.width = 1280;
  uncentred.height = 800;
  const WindowPlacement p = placeWindow(uncentred, 1920, 1080);
  EXPECT_TRUE(p.systemPosition);
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 800);
}

TEST(RuntimeNotice, HasItsFiveLines) {
  EXPECT_EQ(runtimeNotice("Mirovela", "https://developer.microsoft.com/microsoft-edge/webview2/"),
            "Le composant Microsoft Edge WebView2 est introuvable.\n"
            "\n"
            "Installez-le gratuitement depuis :\n"
            "https://developer.microsoft.com/microsoft-edge/webview2/\n"
            "puis relancez Mirovela.");
}

TEST(Log, PrefixesDateAndTime) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 0 has to print as 01.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "Result: 80070002"), "2026/01/05 07:03:09 Result: 80070002\n");
  EXPECT_EQ(hex32(0x80070002u), "80070002");
  // Padded to eight digits, so codes keep one width in the log.
  EXPECT_EQ(hex32(5), "00000005");
  EXPECT_EQ(hex32(0xFFFFFFFFu), "ffffffff");
}

TEST(InternalAddress, FollowsTheHomeDomain) {
  struct Case {
    const char* address;
    bool internal;
  } cases[] = {
      {"https://www.mirovela.fr/webe/index.php", true},
      {"https://mirovela.fr", true},
      {"http://mirovela.fr:8080/x", true},
      {"HTTPS://App.MIROVELA.FR/", true},
      {"https://a.b.mirovela.fr/", true},
      {"https://user:pw@www.mirovela.fr/", true},
      {"https://www.mirovela.fr?q", true},
      {"https://evilmirovela.fr/", false},
      {"https://mirovela.fr.evil.example/", false},
      {"https://mirovela.fr./", false},
      {"https://www.mirovela.fr@evil.example/", false},
      {"ftp://www.mirovela.fr/", false},
      {"file:///C:/mirovela.fr", false},
      {"mirovela.fr", false},
      {"", false},
      {"https://[::1]/", false},
      {"https:///mirovela.fr", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isInternalAddress(c.address, "mirovela.fr"), c.internal) << c.address;
}

TEST(Utf, ConvertsAtTheWindowsBoundary) {
  EXPECT_EQ(utf8ToUtf16("é€😀").value(), u"é€😀");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(utf8ToUtf16("a\xFF"
                        "b")
                .value(),
            u"a\uFFFDb");
  // An embedded NUL would cut the text short for a Windows call reading up to the terminator, so
  // the strict conversion fails and the best-effort one returns nothing rather than "a".
  EXPECT_FALSE(utf8ToUtf16(std::string_view("a\0b", 3)).ok());
  EXPECT_EQ(utf8ToUtf16BestEffort(std::string_view("a\0b", 3)), u"");
  // 0xD800 is a high surrogate with no low one after it, so it becomes U+FFFD; the final 0 ends
  // the string.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  // The explicit length carries the NUL into the call; the output still stops before it.
  const char16_t withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(withNul, 3)), "a");
  // C3 opens a two-byte sequence that "(" cannot complete: only C3 is replaced, "(" survives, and
  // a U+FFFD already present passes unchanged.
  EXPECT_EQ(sanitizeUtf8("ok\xC3(\xEF\xBF\xBD"), "ok\xEF\xBF\xBD(\xEF\xBF\xBD");
}

}  // namespace
}  // namespace mirovela
