// The log's bounds: no line a page can make longer than kMaxLogLine, on
// standard error and in the file alike, and no flood of the lines a page
// can cause once per message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_limit.h"
#include "bridge/bridge.h"

namespace mirovela {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogTest, NoLineIsLongerThanTheBound) {
  const fs::path dir = fs::temp_directory_path() / ("log_test." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  logToFolder(dir.string());
  // Standard error goes to a file for the test's lines.
  const fs::path err = dir / "stderr";
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_TRUE(freopen(err.c_str(), "w", stderr));

  std::string euros;  // three bytes a character: the bound falls inside one
  while (euros.size() < 1024 * 1024) euros += "\xE2\x82\xAC";
  const std::string texts[] = {std::string(1024 * 1024, 'a'), euros,
                               std::string(kMaxLogLine - 21, 'b')};
  for (const std::string& text : texts) logLine(text);
  std::fflush(stderr);
  ASSERT_GE(dup2(saved, STDERR_FILENO), 0);
  close(saved);

  for (const fs::path& path : {dir / "mirovela.log", err}) {
    const std::string all = readFile(path);
    const std::vector<std::string> lines = linesOf(all);
    ASSERT_EQ(lines.size(), 3u) << path;
    EXPECT_EQ(all.back(), '\n');
    const std::string mark(kLogCutMark);
    for (int i = 0; i < 2; ++i) {
      const std::string& line = lines[i];
      EXPECT_LE(line.size() + 1, kMaxLogLine) << path << " line " << i;
      EXPECT_GE(line.size() + 1, kMaxLogLine - 2) << path << " line " << i;
      ASSERT_EQ(line.substr(line.size() - mark.size()), mark) << path << " line " << i;
    }
    // Whole characters before the mark.
    const std::string& cut = lines[1];
    EXPECT_EQ(cut.substr(cut.size() - 6), "\xE2\x82\xAC" + mark) << path;
    // A text that fits (with the 20-byte time before it) is not cut.
    EXPECT_EQ(lines[2].size() + 1, kMaxLogLine) << path;
    EXPECT_EQ(lines[2].substr(20), texts[2]) << path;
  }
  logToFolder((dir / "gone").string());
  fs::remove_all(dir);
}

TEST(LogTest, ALimitCountsWhatItDrops) {
  using namespace std::chrono_literals;
  LogLimit limit(3, 1min);
  const auto t0 = LogLimit::Clock::time_point{} + 1h;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(limit.admit("a", t0), Lines{"a"});
  EXPECT_EQ(limit.admit("b", t0 + 1s), Lines{"b"});
  EXPECT_EQ(limit.admit("c", t0 + 2s), Lines{"c"});
  EXPECT_EQ(limit.admit("d", t0 + 3s), Lines{});
  EXPECT_EQ(limit.admit("e", t0 + 59s), Lines{});
  EXPECT_EQ(limit.admit("f", t0 + 60s), (Lines{"2 more such lines were dropped", "f"}));
  EXPECT_EQ(limit.admit("g", t0 + 61s), Lines{"g"});
  EXPECT_EQ(limit.admit("h", t0 + 62s), Lines{"h"});
  EXPECT_EQ(limit.admit("i", t0 + 63s), Lines{});
  EXPECT_EQ(limit.admit("j", t0 + 10min), (Lines{"1 more such lines were dropped", "j"}));
}

TEST(LogTest, APageCannotFloodTheLogThroughTheBridge) {
  std::vector<std::string> logged;
  Bridge::Platform p;
  p.addDocumentScript = [](std::string_view) {};
  p.evaluate = [](std::string_view) {};
  p.postWebMessage = [](std::string_view) {};
  p.wake = [] {};
  p.log = [&](std::string_view s) { logged.emplace_back(s); };
  Bridge bridge(p, [](std::string_view sender) { return sender == "https://www.mirovela.fr/"; });
  const std::string call = R"({"id":1,"method":"x","params":[]})";
  const std::string huge(1024 * 1024, 'q');
  for (int i = 0; i < 1000; ++i) {
    bridge.onWebMessage("{" + huge, true, "https://www.mirovela.fr/");  // invalid
    bridge.onWebMessage(call, true, "https://evil.example/" + huge + "?token=s3cr3t");
  }
  ASSERT_FALSE(logged.empty());
  EXPECT_LE(logged.size(), 20u);
  bool invalid = false, refused = false;
  for (const std::string& line : logged) {
    invalid |= line.rfind("invalid RPC message: ", 0) == 0;
    refused |= line.rfind("refused RPC call from https://evil.example/qqq", 0) == 0;
    EXPECT_EQ(line.find("token"), std::string::npos);
    EXPECT_LE(line.size(), 4096u);
  }
  EXPECT_TRUE(invalid);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace mirovela
