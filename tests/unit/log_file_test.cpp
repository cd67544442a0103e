// The log file: capped with one previous file kept, shared by two
// programs, and never in the way when it cannot be written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.h"
#include "base/log_file.h"

namespace mirovela {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("log_file_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(LogFileTest, AppendsAndKeepsThePreviousFileOnce) {
  LogFile log(file("mirovela.log"), 100);
  const std::string line(49, 'a');
  ASSERT_FALSE(log.append(line + "\n"));
  ASSERT_FALSE(log.append(line + "\n"));  // 100 bytes: at the cap
  EXPECT_EQ(fs::file_size(file("mirovela.log")), 100u);
  EXPECT_FALSE(fs::exists(file("mirovela.log.1")));

  ASSERT_FALSE(log.append("b\n"));  // finds it full: moved aside first
  EXPECT_EQ(read(file("mirovela.log")), "b\n");
  EXPECT_EQ(read(file("mirovela.log.1")), line + "\n" + line + "\n");

  const std::string big(120, 'c');
  ASSERT_FALSE(log.append(big + "\n"));  // one line above the cap is still written whole
  ASSERT_FALSE(log.append("d\n"));
  EXPECT_EQ(read(file("mirovela.log")), "d\n");
  EXPECT_EQ(read(file("mirovela.log.1")), "b\n" + big + "\n");  // only one previous file
  EXPECT_FALSE(fs::exists(file("mirovela.log.2")));
  EXPECT_FALSE(fs::exists(file("mirovela.log.lock")));
}

TEST_F(LogFileTest, ALockHeldByAnotherProgramDelaysTheRotation) {
  LogFile log(file("mirovela.log"), 10);
  ASSERT_FALSE(log.append("0123456789\n"));
  fs::create_directory(file("mirovela.log.lock"));  // the other program is rotating
  ASSERT_FALSE(log.append("x\n"));
  EXPECT_EQ(read(file("mirovela.log")), "0123456789\nx\n");
  fs::remove(file("mirovela.log.lock"));
  ASSERT_FALSE(log.append("y\n"));
  EXPECT_EQ(read(file("mirovela.log")), "y\n");
  EXPECT_EQ(read(file("mirovela.log.1")), "0123456789\nx\n");
}

TEST_F(LogFileTest, AStaleLockIsTakenOver) {
  LogFile log(file("mirovela.log"), 10);
  ASSERT_FALSE(log.append("0123456789\n"));
  fs::create_directory(file("mirovela.log.lock"));
  fs::last_write_time(file("mirovela.log.lock"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));
  ASSERT_FALSE(log.append("x\n"));
  EXPECT_EQ(read(file("mirovela.log")), "x\n");
  EXPECT_FALSE(fs::exists(file("mirovela.log.lock")));
}

TEST_F(LogFileTest, ALeftoverLockIsTakenOverAndOnlyOurOwnIsRemoved) {
  // A lock dated in the future (a clock set back), an old one that is not
  // empty, and an old plain file of that name: each is a leftover, so the
  // first full file rotates at once. Only an empty folder is what the
  // program makes and removes; anything else stays as it is.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool remains;
  } cases[] = {
      {"a lock dated in the future",
       [](const std::string& lock) {
         fs::create_directory(lock);
         fs::last_write_time(lock, fs::file_time_type::clock::now() + std::chrono::hours(2));
       },
       false},
      {"an old lock that is not empty",
       [](const std::string& lock) {
         fs::create_directory(lock);
         std::ofstream(lock + "/someone's") << "kept";
         fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
       },
       true},
      {"an old file of that name",
       [](const std::string& lock) {
         std::ofstream(lock) << "kept";
         fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
       },
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LogFile log(file("mirovela.log"), 10);
    ASSERT_FALSE(log.append("0123456789\n"));
    c.make(file("mirovela.log.lock"));
    ASSERT_FALSE(log.append("x\n"));
    EXPECT_EQ(read(file("mirovela.log")), "x\n") << c.what;
    EXPECT_EQ(read(file("mirovela.log.1")), "0123456789\n") << c.what;
    EXPECT_EQ(fs::exists(file("mirovela.log.lock")), c.remains) << c.what;
    if (c.remains) {
      const std::string kept = fs::is_directory(file("mirovela.log.lock"))
                                   ? read(file("mirovela.log.lock") + "/someone's")
                                   : read(file("mirovela.log.lock"));
      EXPECT_EQ(kept, "kept") << c.what;
    }
  }
}

TEST_F(LogFileTest, ALockThatIsNeverReleasedLetsTheFileGrowToTwiceTheCapAtMost) {
  // A fresh lock that stays: another program that holds it for ever, or a
  // file or a full folder of that name made just now. After a bounded wait
  // the file is rotated anyway.
  for (const bool folder : {true, false}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string lock = file("mirovela.log.lock");
    if (folder) {
      fs::create_directory(lock);
      std::ofstream(lock + "/someone's") << "kept";
    } else {
      std::ofstream(lock) << "kept";
    }
    LogFile log(file("mirovela.log"), 100);
    std::string all;
    for (int i = 0; i < 60; ++i) {
      const std::string line = "line " + std::to_string(i + 10) + "\n";  // 8 bytes
      all += line;
      ASSERT_FALSE(log.append(line));
      ASSERT_LE(fs::file_size(file("mirovela.log")), 200u) << "line " << i;
    }
    ASSERT_TRUE(fs::exists(file("mirovela.log.1")));
    const std::string kept = read(file("mirovela.log.1")) + read(file("mirovela.log"));
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);  // the newest lines, in order
    EXPECT_GT(kept.size(), 200u);
    EXPECT_EQ(folder ? read(lock + "/someone's") : read(lock), "kept");
  }
}

TEST_F(LogFileTest, LinesGoAfterWhatIsThereFromEveryProgram) {
  std::ofstream(file("mirovela.log")) << "from before\n";
  LogFile first(file("mirovela.log")), second(file("mirovela.log"));
  ASSERT_FALSE(first.append("one\n"));
  ASSERT_FALSE(second.append("two\n"));
  ASSERT_FALSE(first.append("three\n"));
  EXPECT_EQ(read(file("mirovela.log")), "from before\none\ntwo\nthree\n");
}

TEST_F(LogFileTest, TwoProgramsNeverRotateOneFileTwice) {
  // The second program's open file was moved aside by the first: at its
  // next line it finds it full, and opens the new file rather than moving
  // that one over the previous file.
  LogFile first(file("mirovela.log"), 10), second(file("mirovela.log"), 10);
  ASSERT_FALSE(first.append("01234\n"));
  ASSERT_FALSE(second.append("56789\n"));         // now full
  ASSERT_FALSE(first.append("first's new\n"));    // rotates
  ASSERT_FALSE(second.append("second's new\n"));  // its file, moved aside, is full
  EXPECT_EQ(read(file("mirovela.log.1")), "01234\n56789\n");
  EXPECT_EQ(read(file("mirovela.log")), "first's new\nsecond's new\n");

  // Again, with the second program's file left as the previous one: that
  // is replaced all the same, while it is open.
  ASSERT_FALSE(first.append("x\n"));  // rotates
  ASSERT_FALSE(second.append("last\n"));
  EXPECT_EQ(read(file("mirovela.log.1")), "first's new\nsecond's new\n");
  EXPECT_EQ(read(file("mirovela.log")), "x\nlast\n");
  EXPECT_FALSE(fs::exists(file("mirovela.log.lock")));
}

TEST_F(LogFileTest, AFailedWriteIsAnError) {
  // Every write to /dev/full fails, as on a full disk.
  LogFile log("/dev/full");
  EXPECT_TRUE(log.append("line\n"));
  EXPECT_TRUE(log.append("line\n"));
}

TEST_F(LogFileTest, TwoProgramsShareOneFile) {
  // Two processes append 2000 lines each under a small cap: every line
  // lands whole in the current or the previous file, or in one rotated
  // away before (which the cap allows), and none is torn.
  const std::string path = file("mirovela.log");
  constexpr int kLines = 2000;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      LogFile log(path, 64 * 1024);
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "program " + std::to_string(c) + " line " + std::to_string(i) +
                                 " " + std::string(40, char('a' + c)) + "\n";
        if (log.append(line)) _exit(2);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string all = read(path + ".1") + read(path);
  std::istringstream lines(all);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("program ", 0), 0u) << line;
    const char mark = line[8] == '0' ? 'a' : 'b';
    EXPECT_EQ(line.substr(line.size() - 40), std::string(40, mark)) << line;
  }
  EXPECT_GT(count, 0);
  EXPECT_LE(fs::file_size(path), 64u * 1024 + 100);
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenIsAnErrorAndNothingMore) {
  LogFile log(file("missing-folder/mirovela.log"));
  EXPECT_TRUE(log.append("line\n"));
  fs::create_directory(file("a-folder"));
  LogFile folder(file("a-folder"), 1);  // a folder where the file should be
  EXPECT_TRUE(folder.append("line\n"));
}

TEST_F(LogFileTest, LogLinesGoToTheFolderToo) {
  logToFolder(dir_.string());
  logLine("first line");
  logLine("second line");
  const std::string text = read(file("mirovela.log"));
  // "yyyy/mm/dd hh:mm:ss " before each text.
  ASSERT_EQ(text.size(), 2 * 20 + std::string("first line\nsecond line\n").size()) << text;
  EXPECT_EQ(text.substr(20, 11), "first line\n");
  EXPECT_EQ(text.substr(text.size() - 12), "second line\n");
  logToFolder((dir_ / "gone").string());  // a folder that does not exist
  logLine("lost, and nothing else happens");
}

}  // namespace
}  // namespace mirovela
