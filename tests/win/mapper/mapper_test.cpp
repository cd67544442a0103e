// Maps the test image from memory and checks that it runs as if the
// system had loaded it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "host/pe_image_win.h"
#include "win_test_support.h"

namespace mirovela {
namespace {

using test::readFile;
using test::testDirectory;

std::string imageBytes(const char* name) {
  std::string bytes = readFile(testDirectory() + "\\" + name);
  EXPECT_GT(bytes.size(), 1024u) << name;
  return bytes;
}

template <class T>
T exported(const MappedImage& image, const char* name) {
  return reinterpret_cast<T>(image.exportAddress(name));
}

DWORD protectionAt(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info.Protect;
}

IMAGE_NT_HEADERS64* ntHeaders(std::string& bytes) {
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(bytes.data());
  return reinterpret_cast<IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
}

TEST(MappedImage, RunsTheImageFromMemory) {
  const std::string bytes = imageBytes("mapper_image.dll");
  Error error;
  auto image = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(image) << error.text();
  EXPECT_FALSE(error);

  // The TLS callback ran, then DllMain, each once.
  const int* count = exported<const int*>(*image, "mapperEventCount");
  const int* events = exported<const int*>(*image, "mapperEvents");
  ASSERT_TRUE(count && events);
  ASSERT_EQ(*count, 2);
  EXPECT_EQ(events[0], 1);
  EXPECT_EQ(events[1], 2);

  auto callImports = exported<int (*)()>(*image, "callImports");
  auto throwAndCatch = exported<int (*)()>(*image, "throwAndCatch");
  auto bump = exported<int (*)()>(*image, "bumpThreadLocal");
  ASSERT_TRUE(callImports && throwAndCatch && bump);
  EXPECT_EQ(callImports(), 7);  // user32 by name and mapper_ordinal.dll by ordinal
  // A delay-loaded import the image's helper loads on first call.
  EXPECT_EQ(exported<int (*)()>(*image, "callDelayed")(), 9);
  EXPECT_EQ(throwAndCatch(), 42);

  // thread_local: its own value on each thread.
  EXPECT_EQ(bump(), 101);
  EXPECT_EQ(bump(), 102);
  int other = 0;
  std::thread([&] { other = bump(); }).join();
  EXPECT_EQ(other, 101);

  const int* data = exported<const int*>(*image, "mapperData");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, 1234);

  // Forwarded to kernel32.
  EXPECT_EQ(image->exportAddress("mapperTickCount"),
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));

  EXPECT_EQ(image->exportAddress("noSuchExport"), nullptr);
  EXPECT_EQ(image->exportAddress(""), nullptr);
}

TEST(MappedImage, GivesSectionsTheirProtection) {
  const std::string bytes = imageBytes("mapper_image.dll");
  Error error;
  auto image = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(image) << error.text();
  EXPECT_EQ(protectionAt(image->exportAddress("throwAndCatch")), DWORD{PAGE_EXECUTE_READ});
  EXPECT_EQ(protectionAt(image->exportAddress("mapperText")), DWORD{PAGE_READONLY});
  EXPECT_EQ(protectionAt(image->exportAddress("mapperData")), DWORD{PAGE_READWRITE});
  EXPECT_EQ(protectionAt(image->base()), DWORD{PAGE_READONLY});  // headers
  EXPECT_STREQ(static_cast<const char*>(image->exportAddress("mapperText")),
               "read-only text of the test image");
}

TEST(MappedImage, RelocatesASecondCopy) {
  std::string bytes = imageBytes("mapper_image.dll");
  const uint64_t preferred = ntHeaders(bytes)->OptionalHeader.ImageBase;
  Error error;
  auto first = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(first) << error.text();
  auto second = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(second) << error.text();
  EXPECT_NE(reinterpret_cast<uint64_t>(second->base()), preferred);
  for (MappedImage* image : {first.get(), second.get()}) {
    auto check = exported<int (*)()>(*image, "checkRelocations");
    ASSERT_TRUE(check);
    EXPECT_EQ(check(), 64);
    EXPECT_EQ(exported<int (*)()>(*image, "throwAndCatch")(), 42);
  }
  // Each copy has its own data.
  EXPECT_NE(first->exportAddress("mapperData"), second->exportAddress("mapperData"));
}

// File offset <-> RVA through the section table of an unmapped image.
std::optional<DWORD> offsetToRva(std::string& bytes, size_t offset) {
  IMAGE_NT_HEADERS64* nt = ntHeaders(bytes);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (offset >= sec[i].PointerToRawData && offset < sec[i].PointerToRawData + sec[i].SizeOfRawData)
      return static_cast<DWORD>(offset - sec[i].PointerToRawData + sec[i].VirtualAddress);
  }
  return std::nullopt;
}

TEST(MappedImage, ResolvesDelayLoadImportsAtOnce) {
  std::string bytes = imageBytes("mapper_image.dll");
  // Find the delay-load descriptor of mapper_delayed.dll (attributes 1, then
  // the RVA of the name) and point the header's directory entry at it.
  const size_t nameAt = bytes.find(std::string("mapper_delayed.dll\0", 19));
  ASSERT_NE(nameAt, std::string::npos);
  const std::optional<DWORD> nameRva = offsetToRva(bytes, nameAt);
  ASSERT_TRUE(nameRva);
  size_t descriptorAt = std::string::npos;
  for (size_t at = 0; at + 32 <= bytes.size(); at += 4) {
    DWORD fields[2];
    memcpy(fields, bytes.data() + at, sizeof fields);
    if (fields[0] == 1 && fields[1] == *nameRva) descriptorAt = at;
  }
  ASSERT_NE(descriptorAt, std::string::npos);
  DWORD iatRva;
  memcpy(&iatRva, bytes.data() + descriptorAt + 12, sizeof iatRva);
  auto& entry = ntHeaders(bytes)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  entry.VirtualAddress = *offsetToRva(bytes, descriptorAt);
  entry.Size = 32;  // one descriptor

  Error error;
  auto image = MappedImage::map(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(image) << error.text();
  HMODULE delayed = GetModuleHandleW(L"mapper_delayed.dll");
  ASSERT_TRUE(delayed);
  void* slot;
  memcpy(&slot, static_cast<char*>(image->base()) + iatRva, sizeof slot);
  EXPECT_EQ(slot, reinterpret_cast<void*>(GetProcAddress(delayed, "delayedNine")));
  EXPECT_EQ(exported<int (*)()>(*image, "callDelayed")(), 9);
  image.reset();

  // Descriptors holding addresses rather than RVAs are refused.
  bytes[descriptorAt] = 0;
  EXPECT_FALSE(MappedImage::map(bytes.data(), bytes.size(), &error));
  EXPECT_NE(error.text().find("old-style delay-load"), std::string::npos) << error.text();
}

TEST(MappedImage, RefusesAnImageWhoseDllMainFails) {
  const std::string bytes = imageBytes("mapper_image_refusing.dll");
  Error error;
  EXPECT_FALSE(MappedImage::map(bytes.data(), bytes.size(), &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error.text().find("DllMain returned FALSE"), std::string::npos) << error.text();
}

TEST(MappedImage, RefusesBrokenImages) {
  const std::string good = imageBytes("mapper_image.dll");
  struct Case {
    const char* what;
    std::function<void(std::string&)> breakIt;
    const char* text;  // part of the expected error
  };
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "too small"},
      {"only a DOS header", [](std::string& b) { b.resize(64); }, "truncated"},
      {"cut in the sections",
       [](std::string& b) { b.resize(b.size() / 2); }, "out of bounds"},
      {"bad DOS signature", [](std::string& b) { b[0] = 'X'; }, "DOS signature"},
      {"bad PE signature", [](std::string& b) { ntHeaders(b)->Signature = 0x4550 + 1; },
       "PE signature"},
      {"32-bit machine",
       [](std::string& b) { ntHeaders(b)->FileHeader.Machine = IMAGE_FILE_MACHINE_I386; },
       "x64"},
      {"not a DLL",
       [](std::string& b) { ntHeaders(b)->FileHeader.Characteristics &= ~IMAGE_FILE_DLL; },
       "not a DLL"},
      {"NT header offset past the end",
       [](std::string& b) { reinterpret_cast<IMAGE_DOS_HEADER*>(b.data())->e_lfanew = 0x7ffffff0; },
       "truncated"},
      {"section data past the end",
       [](std::string& b) { IMAGE_FIRST_SECTION(ntHeaders(b))->PointerToRawData = 0xfffff000; },
       "out of bounds"},
      {"section outside the image",
       [](std::string& b) { IMAGE_FIRST_SECTION(ntHeaders(b))->VirtualAddress = 0x7fff0000; },
       "outside the image"},
      {"huge section count",
       [](std::string& b) { ntHeaders(b)->FileHeader.NumberOfSections = 0xffff; },
       "section table"},
      {"huge SizeOfImage",
       [](std::string& b) { ntHeaders(b)->OptionalHeader.SizeOfImage = 0xfffff000; },
       "SizeOfImage"},
      {"import directory out of the image",
       [](std::string& b) {
         ntHeaders(b)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress =
             0x7ffffff0;
       },
       "import directory out of bounds"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.breakIt(bytes);
    Error error;
    EXPECT_FALSE(MappedImage::map(bytes.data(), bytes.size(), &error)) << c.what;
    EXPECT_TRUE(error) << c.what;
    EXPECT_NE(error.text().find(c.text), std::string::npos) << c.what << ": " << error.text();
  }
  Error error;
  EXPECT_FALSE(MappedImage::map(nullptr, 0, &error));
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace mirovela
