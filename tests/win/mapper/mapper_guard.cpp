// The main of the mapper's test programs, which run images mapped from
// memory inside themselves. A broken mapper breaks the process around the
// tests, not only the tests, so this makes sure that such a run cannot end
// as a pass:
//   - an exception that nothing handles (a crash, in a test or in one of
//     the image's handlers) ends the process with a status that says so,
//     never 0;
//   - after each test, an exception goes through every vectored handler
//     in the process: one that a gone image left behind would fault on it
//     at once, in the test that left it, rather than fault over and over
//     on some later crash until the stack overflows;
//   - after each test, no test image is mapped at its preferred base any
//     more, the program's TLS is not lent, and its TLS template holds its
//     own bytes again;
//   - the last line, which CTest looks for, is printed only when every
//     test ran and passed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/image_tls_win.h"

extern "C" ULONG _tls_index;  // the program's own (the C runtime's tlssup)

namespace mirovela {
namespace {

[[noreturn]] void die(const char* why, DWORD code) {
  std::fprintf(stderr, "\nmapper test program: %s (0x%08lx); ending the run as failed\n", why,
               static_cast<unsigned long>(code));
  std::fflush(stderr);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(INFINITE);
}

LONG WINAPI unhandled(EXCEPTION_POINTERS* e) {
  die("an exception that nothing handled", e->ExceptionRecord->ExceptionCode);
}

constexpr DWORD kProbe = 0xE0AB0001;  // an application exception of our own
volatile bool probing = false;

// Ahead of every other handler: whatever it sees during a probe other than
// the probe itself is a fault inside the handler chain.
LONG CALLBACK probeFirst(EXCEPTION_POINTERS* e) {
  if (probing && e->ExceptionRecord->ExceptionCode != kProbe)
    die("a vectored exception handler outlived its image", e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}
// Behind every other handler: the probe went through them all.
LONG CALLBACK probeLast(EXCEPTION_POINTERS* e) {
  return e->ExceptionRecord->ExceptionCode == kProbe ? EXCEPTION_CONTINUE_EXECUTION
                                                     : EXCEPTION_CONTINUE_SEARCH;
}

void probeVectoredHandlers() {
  void* first = AddVectoredExceptionHandler(1, probeFirst);
  void* last = AddVectoredExceptionHandler(0, probeLast);
  probing = true;
  RaiseException(kProbe, 0, 0, nullptr);
  probing = false;
  RemoveVectoredExceptionHandler(last);
  RemoveVectoredExceptionHandler(first);
}

// The program's TLS template, where the loan writes the image's values.
struct Template {
  unsigned char* start = nullptr;
  size_t size = 0;
};
Template programTemplate() {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (!dir.Size) return {};
  auto* tls = reinterpret_cast<IMAGE_TLS_DIRECTORY64*>(base + dir.VirtualAddress);
  return {reinterpret_cast<unsigned char*>(tls->StartAddressOfRawData),
          static_cast<size_t>(tls->EndAddressOfRawData - tls->StartAddressOfRawData)};
}
// As the program started, before any test lent it.
const std::string originalTemplate = [] {
  const Template t = programTemplate();
  return std::string(reinterpret_cast<const char*>(t.start), t.size);
}();

// The test images that the tests map, at their preferred bases.
const char* const kImages[] = {"mapper_image.dll", "mapper_tls_image.dll",
                               "mapper_image_refusing.dll", "mapper_image_no_entry.dll",
                               "microsoft\\WebView2Loader.dll"};

uint64_t preferredBase(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char head[4096] = {};
  DWORD got = 0;
  ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, head, sizeof dos);
  if (got < sizeof head || dos.e_lfanew < 0 ||
      static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > sizeof head)
    return 0;
  IMAGE_NT_HEADERS64 nt;
  memcpy(&nt, head + dos.e_lfanew, sizeof nt);
  return nt.OptionalHeader.ImageBase;
}

std::string programFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.rfind('\\'));
}

class LeftBehind : public testing::EmptyTestEventListener {
 public:
  LeftBehind() {
    // Only bases that are free before any test: what lies there afterwards
    // is then a mapping that a test left.
    for (const char* name : kImages) {
      const uint64_t base = preferredBase(programFolder() + "\\" + name);
      MEMORY_BASIC_INFORMATION info{};
      if (base && VirtualQuery(reinterpret_cast<void*>(base), &info, sizeof info) &&
          info.State == MEM_FREE)
        bases_.push_back({name, base});
    }
  }

  void OnTestStart(const testing::TestInfo&) override {
    // An image's runtime may have put in its own filter meanwhile.
    SetUnhandledExceptionFilter(unhandled);
  }

  void OnTestEnd(const testing::TestInfo&) override {
    probeVectoredHandlers();
    for (const auto& [name, base] : bases_) {
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(reinterpret_cast<void*>(base), &info, sizeof info);
      EXPECT_EQ(info.State, DWORD{MEM_FREE})
          << name << " is still mapped at its preferred base after the test";
    }
    const Template t = programTemplate();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.start), t.size), originalTemplate)
        << "the program's TLS template did not get its own bytes back";
    // A loan that outlives its image refuses the next one.
    Expected<DWORD> loan = lendProgramTls(originalTemplate.data(), 0, 0);
    EXPECT_TRUE(loan) << "the program's TLS is still lent after the test: " << loan.error().text();
    if (loan) returnProgramTls();
  }

 private:
  std::vector<std::pair<std::string, uint64_t>> bases_;
};

}  // namespace

// The program's TLS block on the calling thread, as the system made it.
std::string programTlsBlock() {
  unsigned char** array;
  asm("movq %%gs:0x58, %0" : "=r"(array));
  return std::string(reinterpret_cast<const char*>(array[_tls_index]), originalTemplate.size());
}
const std::string& programTlsTemplate() { return originalTemplate; }

}  // namespace mirovela

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(mirovela::unhandled);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new mirovela::LeftBehind);
  const int status = RUN_ALL_TESTS();
  // CTest passes the program only on this line (and a zero status).
  if (status == 0) std::printf("mapper test program: every test passed\n");
  std::fflush(stdout);
  return status;
}
