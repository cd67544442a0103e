// The bridge through the real program: web messages played by the test
// runtime, replies read back from the scripts the program runs in the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_harness.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kInternal[] = "https://www.mirovela.fr/webe/index.php";

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', true); }

std::string message(const std::string& source, const std::string& text) {
  return "message " + source + " " + quoted(text);
}

std::vector<std::string> texts(const std::vector<nlohmann::json>& entries, const char* field) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.value(field, std::string()));
  return out;
}

// The reason that reject script `script` gives the page, read as the
// JSON string it must be; empty when the script is no such thing.
std::string rejectionReason(const std::string& script, const std::string& id) {
  const std::string open = "window._rpc.settle(" + id + ",\"reject\",";
  const std::string close = ")";
  if (script.size() < open.size() + close.size() || script.rfind(open, 0) != 0 ||
      !script.ends_with(close))
    return {};
  const auto reason = nlohmann::json::parse(
      script.substr(open.size(), script.size() - open.size() - close.size()), nullptr, false);
  return reason.is_string() ? reason.get<std::string>() : std::string();
}

ProgramRun runMessages(std::vector<std::string> lines) {
  ProgramOptions o;
  o.script = std::move(lines);
  o.script.push_back("wait 300");
  o.script.push_back("close");
  return ProgramRun(o);
}

TEST(BridgeProgram, RecordsFromTheApplicationAreAnswered) {
  // A name nothing is bound to, refused with a reason that quotes it:
  // quotes, backslashes, line breaks and a line separator have to reach the
  // page as they are.
  const std::string awkward =
      "say \"hi\"\\dir\\\nnext\r\n\xE2\x80\xA8"
      "end";
  const std::vector<std::string> records = {
      nlohmann::json{{"id", 1}, {"method", awkward}, {"params", nlohmann::json::array()}}.dump(),
      R"({"id":2,"method":"openExternal","params":[]})",
      R"({"id":3,"method":"openExternal","params":["a","b"]})",
      R"({"id":4,"method":"openExternal","params":["file:///C:/Windows/notepad.exe"]})",
      R"({"ID":-5,"Method":"notBound"})",
      R"(null)",
  };
  std::vector<std::string> lines;
  for (const auto& r : records) lines.push_back(message(kInternal, r));
  ProgramRun run = runMessages(lines);
  ASSERT_EQ(run.exitCode, 0u) << run.log;

  const auto scripts = texts(run.all("WebView.ExecuteScript"), "script");
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_EQ(rejectionReason(scripts[0], "1"), "no native function is bound to " + awkward)
      << scripts[0];
  EXPECT_EQ(scripts[1], "window._rpc.settle(2,\"reject\",\"function arguments mismatch\")");
  EXPECT_EQ(scripts[2], "window._rpc.settle(3,\"reject\",\"function arguments mismatch\")");
  EXPECT_EQ(rejectionReason(scripts[3], "4"), "refusing to open an address with the scheme file:")
      << scripts[3];
  EXPECT_EQ(scripts[4],
            R"(window._rpc.settle(-5,"reject","no native function is bound to notBound"))");
  EXPECT_EQ(scripts[5], R"(window._rpc.settle(0,"reject","no native function is bound to "))");

  // Every message comes back to the page as it was sent.
  EXPECT_EQ(texts(run.all("WebView.PostWebMessageAsString"), "text"), records);
  EXPECT_EQ(run.log, "");
}

TEST(BridgeProgram, UnreadableMessagesAreLoggedAndNotAnswered) {
  ProgramRun run = runMessages({
      message(kInternal, "not json"),
      message(kInternal, R"({"id":1.5,"method":"x"})"),
      message(kInternal, R"({"id":1,"params":{}})"),
      "message-json " + std::string(kInternal) +
          R"( {"id":1,"method":"openExternal","params":["x"]})",
  });
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_TRUE(run.all("WebView.ExecuteScript").empty());
  const auto lines = logTexts(run.log);
  ASSERT_EQ(lines.size(), 4u) << run.log;
  for (const auto& line : lines) EXPECT_THAT(line, StartsWith("invalid RPC message: "));
  // The three string messages are echoed; the object message has no text.
  EXPECT_EQ(run.all("WebView.PostWebMessageAsString").size(), 3u);
}

TEST(BridgeProgram, OnlyTheApplicationsHttpsPagesMayCallNativeFunctions) {
  const std::string record =
      R"({"id":7,"method":"openExternal","params":["https://example.com/"]})";
  // The application's own page over plain http is refused too: anyone on
  // the network path can write into it.
  const std::vector<std::string> refused = {
      "https://evil.example/",
      "https://mirovela.fr.evil.example/",
      "file:///C:/page.html",
      "http://www.mirovela.fr/webe/index.php",
  };
  std::vector<std::string> lines;
  for (const auto& sender : refused) lines.push_back(message(sender, record));
  ProgramRun run = runMessages(lines);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  const auto scripts = texts(run.all("WebView.ExecuteScript"), "script");
  ASSERT_EQ(scripts.size(), refused.size());
  for (const auto& s : scripts) {
    EXPECT_EQ(s, "window._rpc.settle(7,\"reject\",\"this page may not call native functions\")");
  }
  std::vector<std::string> expectedLog;
  for (const auto& sender : refused) expectedLog.push_back("refused RPC call from " + sender);
  EXPECT_EQ(logTexts(run.log), expectedLog) << run.log;
  EXPECT_EQ(run.all("WebView.PostWebMessageAsString").size(), refused.size());
}

TEST(BridgeProgram, TextsCrossTheBoundaryIntact) {
  // A NUL ends the text the program reads; a lone surrogate becomes U+FFFD.
  ProgramRun run = runMessages({
      "message " + std::string(kInternal) +
          R"( "{\"id\":1,\"method\":\"x\",\"params\":[\"\u00e9\u20ac\"]}\u0000tail")",
      "message " + std::string(kInternal) + R"( "{\"id\":2,\"method\":\"\ud800\"}")",
  });
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  const auto echoes = texts(run.all("WebView.PostWebMessageAsString"), "text");
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_EQ(echoes[0], "{\"id\":1,\"method\":\"x\",\"params\":[\"\xC3\xA9\xE2\x82\xAC\"]}");
  EXPECT_EQ(echoes[1], "{\"id\":2,\"method\":\"\xEF\xBF\xBD\"}");
  const auto scripts = texts(run.all("WebView.ExecuteScript"), "script");
  EXPECT_THAT(
      scripts,
      ElementsAre(
          "window._rpc.settle(1,\"reject\",\"no native function is bound to x\")",
          "window._rpc.settle(2,\"reject\",\"no native function is bound to \xEF\xBF\xBD\")"));
}

}  // namespace
}  // namespace mirovela::test
