// The log file on Windows, beneath the portable rotation: appends that land
// at the end of the file, a rotation that replaces the previous file even
// while another program has it open, two programs that never rotate one
// file twice, a failed write that says so, and the rotation lock's
// leftovers.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/log_file.h"
#include "base/wide_win.h"

namespace mirovela {
namespace {

namespace fs = std::filesystem;

fs::path wpath(const std::string& path) { return fs::path(widenBestEffort(path)); }

class LogFileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("log_file_win_test." + std::to_string(GetCurrentProcessId()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const char* name) const { return narrow((dir_ / name).wstring()); }
  static std::string read(const std::string& path) {
    std::ifstream in(wpath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::uintmax_t size(const std::string& path) { return fs::file_size(wpath(path)); }
  static bool exists(const std::string& path) { return fs::exists(wpath(path)); }
  fs::path dir_;
};

TEST_F(LogFileWin, LinesGoAfterWhatIsThereFromEveryProgram) {
  std::ofstream(wpath(file("mirovela.log")), std::ios::binary) << "from before\n";
  LogFile first(file("mirovela.log")), second(file("mirovela.log"));
  ASSERT_FALSE(first.append("one\n"));
  ASSERT_FALSE(second.append("two\n"));
  ASSERT_FALSE(first.append("three\n"));
  EXPECT_EQ(read(file("mirovela.log")), "from before\none\ntwo\nthree\n");
}

TEST_F(LogFileWin, EachRotationReplacesThePreviousFileEvenWhileItIsOpen) {
  // The other program's file is the previous one, open, when the first
  // rotates again: it is replaced, and the file never grows past the cap
  // by more than a line.
  const std::string path = file("mirovela.log");
  LogFile first(path, 100), other(path, 100);
  ASSERT_FALSE(other.append("the other program's line\n"));
  std::string last;
  for (int i = 0; i < 100; ++i) {
    last = "line " + std::to_string(100 + i) + "\n";  // 9 bytes
    ASSERT_FALSE(first.append(last));
    ASSERT_LE(size(path), 100u + last.size()) << "line " << i;
  }
  EXPECT_EQ(read(path).substr(read(path).size() - last.size()), last);
  EXPECT_GE(size(path + ".1"), 100u);
  EXPECT_EQ(read(path + ".1").find("the other program's line"), std::string::npos);
  EXPECT_FALSE(exists(path + ".2"));
  EXPECT_FALSE(exists(path + ".lock"));
}

TEST_F(LogFileWin, TwoProgramsNeverRotateOneFileTwice) {
  LogFile first(file("mirovela.log"), 10), second(file("mirovela.log"), 10);
  ASSERT_FALSE(first.append("01234\n"));
  ASSERT_FALSE(second.append("56789\n"));         // now full
  ASSERT_FALSE(first.append("first's new\n"));    // rotates
  ASSERT_FALSE(second.append("second's new\n"));  // its file, moved aside, is full
  EXPECT_EQ(read(file("mirovela.log.1")), "01234\n56789\n");
  EXPECT_EQ(read(file("mirovela.log")), "first's new\nsecond's new\n");
  ASSERT_FALSE(first.append("x\n"));  // rotates, over the second's open file
  ASSERT_FALSE(second.append("last\n"));
  EXPECT_EQ(read(file("mirovela.log.1")), "first's new\nsecond's new\n");
  EXPECT_EQ(read(file("mirovela.log")), "x\nlast\n");
}

TEST_F(LogFileWin, AFailedWriteIsAnError) {
  // Under Wine, Z: is the Linux root: every write to /dev/full fails, as on
  // a full disk.
  const HANDLE full =
      CreateFileW(L"Z:\\dev\\full", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE) << "no Z:\\dev\\full to write to: " << GetLastError();
  CloseHandle(full);
  LogFile log("Z:\\dev\\full");
  for (int i = 0; i < 2; ++i) {
    const Error e = log.append("line\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "cannot write the log file");  // opened, then failed to write
  }
}

// Sets the folder's or file's time, seconds from now.
void setWritten(const std::string& path, long long secondsFromNow) {
  const HANDLE h = CreateFileW(widenBestEffort(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart += secondsFromNow * 10000000LL;
  FILETIME when{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  CloseHandle(h);
}

TEST_F(LogFileWin, ALeftoverLockIsTakenOverAndOnlyOurOwnIsRemoved) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool remains;
  } cases[] = {
      {"a lock dated in the future",
       [](const std::string& lock) {
         fs::create_directory(wpath(lock));
         setWritten(lock, 7200);
       },
       false},
      {"an old lock that is not empty",
       [](const std::string& lock) {
         fs::create_directory(wpath(lock));
         std::ofstream(wpath(lock + "\\someone's")) << "kept";
         setWritten(lock, -300);
       },
       true},
      {"an old file of that name",
       [](const std::string& lock) {
         std::ofstream(wpath(lock)) << "kept";
         setWritten(lock, -300);
       },
       true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
    LogFile log(file("mirovela.log"), 10);
    ASSERT_FALSE(log.append("0123456789\n"));
    c.make(file("mirovela.log.lock"));
    ASSERT_FALSE(log.append("x\n"));
    EXPECT_EQ(read(file("mirovela.log")), "x\n") << c.what;
    EXPECT_EQ(read(file("mirovela.log.1")), "0123456789\n") << c.what;
    EXPECT_EQ(exists(file("mirovela.log.lock")), c.remains) << c.what;
  }
}

}  // namespace
}  // namespace mirovela
