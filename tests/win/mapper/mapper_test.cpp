// Maps the test image from memory and checks that it runs as if the
// system had loaded it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "image/pe_image_win.h"
#include "win_test_support.h"

namespace mirovela {

// From the test program's main (mapper_guard.cpp): the program's TLS
// template as it started, and the calling thread's block of it.
const std::string& programTlsTemplate();
std::string programTlsBlock();

namespace {

using test::readFile;
using test::testDirectory;
using ::testing::HasSubstr;

std::string imageBytes(const char* name) {
  std::string bytes = readFile(testDirectory() + "\\" + name);
  EXPECT_GT(bytes.size(), 1024u) << name;
  return bytes;
}

// Maps the image, or fails the test with the mapper's reason.
std::unique_ptr<MappedImage> mapOrFail(const std::string& bytes) {
  Expected<std::unique_ptr<MappedImage>> image = MappedImage::map(bytes.data(), bytes.size());
  if (!image) {
    ADD_FAILURE() << image.error().text();
    return nullptr;
  }
  return std::move(image).value();
}

// Why the mapper refuses the image; a test failure when it maps it.
std::string refusal(const std::string& bytes) {
  Expected<std::unique_ptr<MappedImage>> image = MappedImage::map(bytes.data(), bytes.size());
  if (image) {
    ADD_FAILURE() << "mapped an image that should be refused";
    return "";
  }
  return image.error().text();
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

// File offset <-> RVA through the section table of an unmapped image.
std::optional<DWORD> offsetToRva(std::string& bytes, size_t offset) {
  IMAGE_NT_HEADERS64* nt = ntHeaders(bytes);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (offset >= sec[i].PointerToRawData &&
        offset < sec[i].PointerToRawData + sec[i].SizeOfRawData)
      return static_cast<DWORD>(offset - sec[i].PointerToRawData + sec[i].VirtualAddress);
  }
  return std::nullopt;
}

std::optional<size_t> rvaToOffset(std::string& bytes, DWORD rva) {
  IMAGE_NT_HEADERS64* nt = ntHeaders(bytes);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (rva >= sec[i].VirtualAddress && rva < sec[i].VirtualAddress + sec[i].SizeOfRawData)
      return rva - sec[i].VirtualAddress + sec[i].PointerToRawData;
  }
  return std::nullopt;
}

TEST(MappedImage, RunsTheImageFromMemory) {
  const std::string bytes = imageBytes("mapper_image.dll");
  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);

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
  EXPECT_EQ(
      image->exportAddress("mapperTickCount"),
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));

  EXPECT_EQ(image->exportAddress("noSuchExport"), nullptr);
  EXPECT_EQ(image->exportAddress(""), nullptr);
}

TEST(MappedImage, GivesSectionsTheirProtection) {
  const std::string bytes = imageBytes("mapper_image.dll");
  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(protectionAt(image->exportAddress("throwAndCatch")), DWORD{PAGE_EXECUTE_READ});
  EXPECT_EQ(protectionAt(image->exportAddress("mapperText")), DWORD{PAGE_READONLY});
  EXPECT_EQ(protectionAt(image->exportAddress("mapperData")), DWORD{PAGE_READWRITE});
  EXPECT_EQ(protectionAt(image->base()), DWORD{PAGE_READONLY});  // headers
  EXPECT_STREQ(static_cast<const char*>(image->exportAddress("mapperText")),
               "read-only text of the test image");
}

TEST(MappedImage, RelocatesWhenThePreferredBaseIsTaken) {
  std::string bytes = imageBytes("mapper_image.dll");
  const uint64_t preferred = ntHeaders(bytes)->OptionalHeader.ImageBase;
  void* squatter =
      VirtualAlloc(reinterpret_cast<void*>(preferred), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(reinterpret_cast<uint64_t>(squatter), preferred);
  auto image = mapOrFail(bytes);
  VirtualFree(squatter, 0, MEM_RELEASE);
  ASSERT_TRUE(image);
  EXPECT_NE(reinterpret_cast<uint64_t>(image->base()), preferred);
  auto check = exported<int (*)()>(*image, "checkRelocations");
  ASSERT_TRUE(check);
  EXPECT_EQ(check(), 64);
  EXPECT_EQ(exported<int (*)()>(*image, "throwAndCatch")(), 42);
}

TEST(MappedImage, GivesImplicitTlsABlockOnEveryThread) {
  const std::string bytes = imageBytes("mapper_tls_image.dll");
  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  auto get = exported<int (*)()>(*image, "tlsGet");
  auto getSecond = exported<int (*)()>(*image, "tlsGetSecond");
  auto set = exported<void (*)(int)>(*image, "tlsSet");
  auto* attaches = exported<volatile LONG*>(*image, "threadAttaches");
  auto* detaches = exported<volatile LONG*>(*image, "threadDetaches");
  auto* callbackAttaches = exported<volatile LONG*>(*image, "callbackThreadAttaches");
  auto* callbackDetaches = exported<volatile LONG*>(*image, "callbackThreadDetaches");
  ASSERT_TRUE(get && getSecond && set && attaches && detaches && callbackAttaches &&
              callbackDetaches);

  // The mapping thread has the template's values, and a value of its own.
  EXPECT_EQ(get(), 0x12345678);
  EXPECT_EQ(getSecond(), -7);
  set(42);
  EXPECT_EQ(get(), 42);

  // A thread started afterwards gets the template's values from the
  // system, keeps its own, and is announced to the image both ways.
  const LONG attachedBefore = *attaches, detachedBefore = *detaches;
  const LONG callbackAttachedBefore = *callbackAttaches, callbackDetachedBefore = *callbackDetaches;
  int seen = 0, seenSecond = 0, afterSet = 0;
  std::thread([&] {
    seen = get();
    seenSecond = getSecond();
    set(5);
    afterSet = get();
  }).join();
  EXPECT_EQ(seen, 0x12345678);
  EXPECT_EQ(seenSecond, -7);
  EXPECT_EQ(afterSet, 5);
  EXPECT_EQ(get(), 42);
  EXPECT_GE(*attaches, attachedBefore + 1);
  EXPECT_GE(*detaches, detachedBefore + 1);
  // The TLS callbacks hear of it too, as from the system.
  EXPECT_GE(*callbackAttaches, callbackAttachedBefore + 1);
  EXPECT_GE(*callbackDetaches, callbackDetachedBefore + 1);

  // One image at a time borrows the program's block, and says so.
  const std::string other = imageBytes("mapper_image.dll");
  EXPECT_THAT(refusal(other), HasSubstr("thread-local storage is lent to another image"));

  // Unmapped, it gives the block back: the next image gets it, and threads
  // started then see that image's values, not the old one's.
  image.reset();
  image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  get = exported<int (*)()>(*image, "tlsGet");
  EXPECT_EQ(get(), 0x12345678);
  std::thread([&] { seen = get(); }).join();
  EXPECT_EQ(seen, 0x12345678);
}

TEST(MappedImage, GivesTheProgramItsTlsTemplateBackWhenTheLoanEnds) {
  const std::string own = programTlsTemplate();  // as the program started
  auto onNewThread = [] {
    std::string block;
    std::thread([&] { block = programTlsBlock(); }).join();
    return block;
  };
  ASSERT_EQ(onNewThread(), own);
  const std::string bytes = imageBytes("mapper_tls_image.dll");
  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  EXPECT_NE(onNewThread(), own);  // lent: new threads get the image's values
  image.reset();
  // Threads started after the loan get the program's own block again.
  EXPECT_EQ(onNewThread(), own);
}

TEST(MappedImage, RefusesImplicitTlsLargerThanTheProgramCanLend) {
  std::string bytes = imageBytes("mapper_tls_image.dll");
  auto& dir = ntHeaders(bytes)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  const std::optional<size_t> at = rvaToOffset(bytes, dir.VirtualAddress);
  ASSERT_TRUE(at);
  auto* tls = reinterpret_cast<IMAGE_TLS_DIRECTORY64*>(bytes.data() + *at);
  tls->SizeOfZeroFill = 1 << 20;
  EXPECT_THAT(refusal(bytes), HasSubstr("more than the"));
}

TEST(MappedImage, ReplacesTheLinkersSecurityCookie) {
  std::string bytes = imageBytes("mapper_tls_image.dll");
  // Point the load-config directory at the image's own (GNU ld leaves it
  // empty).
  IMAGE_NT_HEADERS64* nt = ntHeaders(bytes);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  DWORD configRva = 0, configSize = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (memcmp(sec[i].Name, ".ldcfg", 7) == 0) {
      configRva = sec[i].VirtualAddress;
      configSize = sec[i].Misc.VirtualSize;
    }
  }
  ASSERT_NE(configRva, 0u);
  auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  entry.VirtualAddress = configRva;
  entry.Size = configSize;
  constexpr ULONGLONG kLinkerCookie = 0x00002B992DDFA232ull;

  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  const ULONGLONG first = *exported<const ULONGLONG*>(*image, "securityCookie");
  EXPECT_NE(first, kLinkerCookie);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first >> 48, 0u);
  image.reset();

  image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  EXPECT_NE(*exported<const ULONGLONG*>(*image, "securityCookie"), first);  // a new one each time
  image.reset();

  // A cookie the image set itself is its own business.
  const size_t cookieAt = bytes.find(std::string(reinterpret_cast<const char*>(&kLinkerCookie), 8));
  ASSERT_NE(cookieAt, std::string::npos);
  const ULONGLONG chosen = 0x0000123456789abcull;
  memcpy(bytes.data() + cookieAt, &chosen, sizeof chosen);
  image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(*exported<const ULONGLONG*>(*image, "securityCookie"), chosen);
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

  auto image = mapOrFail(bytes);
  ASSERT_TRUE(image);
  HMODULE delayed = GetModuleHandleW(L"mapper_delayed.dll");
  ASSERT_TRUE(delayed);
  void* slot;
  memcpy(&slot, static_cast<char*>(image->base()) + iatRva, sizeof slot);
  EXPECT_EQ(slot, reinterpret_cast<void*>(GetProcAddress(delayed, "delayedNine")));
  EXPECT_EQ(exported<int (*)()>(*image, "callDelayed")(), 9);
  image.reset();

  // A handle slot anywhere but in writable data is refused.
  DWORD handleRva;
  memcpy(&handleRva, bytes.data() + descriptorAt + 8, sizeof handleRva);
  const DWORD headerSlot = 0x40;
  memcpy(bytes.data() + descriptorAt + 8, &headerSlot, sizeof headerSlot);
  EXPECT_THAT(refusal(bytes), HasSubstr("bad delay-load handle slot"));
  memcpy(bytes.data() + descriptorAt + 8, &handleRva, sizeof handleRva);

  // Descriptors holding addresses rather than RVAs are refused.
  bytes[descriptorAt] = 0;
  EXPECT_THAT(refusal(bytes), HasSubstr("old-style delay-load"));
}

TEST(MappedImage, RefusesAnImageWhoseDllMainFails) {
  const std::string bytes = imageBytes("mapper_image_refusing.dll");
  EXPECT_THAT(refusal(bytes), HasSubstr("DllMain returned FALSE"));
}

// Where things are in an unmapped image, for crafting broken ones.
template <class T>
T* atRva(std::string& b, DWORD rva) {
  const std::optional<size_t> at = rvaToOffset(b, rva);
  return at ? reinterpret_cast<T*>(b.data() + *at) : nullptr;
}
IMAGE_DATA_DIRECTORY& dataDirectory(std::string& b, int index) {
  return ntHeaders(b)->OptionalHeader.DataDirectory[index];
}
IMAGE_SECTION_HEADER& sectionNamed(std::string& b, const char* name) {
  IMAGE_NT_HEADERS64* nt = ntHeaders(b);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    if (strncmp(reinterpret_cast<const char*>(sec[i].Name), name, 8) == 0) return sec[i];
  ADD_FAILURE() << "no section " << name;
  return sec[0];
}

// Where a directory lies in a mapped image, from its own headers.
DWORD dataDirectoryOf(MappedImage& image, int directory) {
  auto* base = static_cast<char*>(image.base());
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  return nt->OptionalHeader.DataDirectory[directory].VirtualAddress;
}

// The section that holds a data directory.
IMAGE_SECTION_HEADER& sectionHolding(std::string& b, int directory) {
  const DWORD rva = dataDirectory(b, directory).VirtualAddress;
  IMAGE_NT_HEADERS64* nt = ntHeaders(b);
  IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    if (rva >= sec[i].VirtualAddress && rva < sec[i].VirtualAddress + sec[i].Misc.VirtualSize)
      return sec[i];
  ADD_FAILURE() << "no section holds directory " << directory;
  return sec[0];
}

// Committed and readable, as the system leaves every page of a DLL.
bool readable(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(address, &info, sizeof info) || info.State != MEM_COMMIT) return false;
  const DWORD p = info.Protect & 0xff;
  return p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_EXECUTE_READ ||
         p == PAGE_EXECUTE_READWRITE;
}

// Images made to write where nothing may be written, to run where they
// were not placed, or to mislead the system's unwinder: each is refused
// before any of its code runs, with its reason. A few crafted images the
// system loads (directories in discardable sections) map and work.
TEST(MappedImage, RefusesCraftedImages) {
  const std::string good = imageBytes("mapper_image.dll");
  struct Case {
    const char* what;
    std::function<void(std::string&)> craft;
    const char* text;        // the refusal; null: it maps, and works
    bool relocated = false;  // its preferred base taken
    std::function<void(MappedImage&)> works = nullptr;
  };
  auto tlsDirectory = [](std::string& b) {
    return atRva<IMAGE_TLS_DIRECTORY64>(b,
                                        dataDirectory(b, IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress);
  };
  auto exceptions = [](std::string& b) {
    return atRva<RUNTIME_FUNCTION>(
        b, dataDirectory(b, IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress);
  };
  const Case cases[] = {
      {"overlapping sections",
       [](std::string& b) {
         IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(ntHeaders(b));
         sec[1].VirtualAddress = sec[0].VirtualAddress;
       },
       "overlaps or precedes"},
      {"sections out of order",
       [](std::string& b) {
         IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(ntHeaders(b));
         std::swap(sec[1].VirtualAddress, sec[2].VirtualAddress);
       },
       "overlaps or precedes"},
      {"TLS index written into the headers",
       [&](std::string& b) {
         tlsDirectory(b)->AddressOfIndex = ntHeaders(b)->OptionalHeader.ImageBase + 0x180;
       },
       "TLS index slot"},
      {"TLS index written into code",
       [&](std::string& b) {
         tlsDirectory(b)->AddressOfIndex =
             ntHeaders(b)->OptionalHeader.ImageBase + sectionNamed(b, ".text").VirtualAddress + 16;
       },
       "not in a writable section"},
      {"import address table in the headers",
       [](std::string& b) {
         auto* d = atRva<IMAGE_IMPORT_DESCRIPTOR>(
             b, dataDirectory(b, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
         d->FirstThunk = 0x100;
       },
       "out of bounds"},
      {"relocation into the headers",
       [](std::string& b) {
         atRva<IMAGE_BASE_RELOCATION>(
             b, dataDirectory(b, IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress)
             ->VirtualAddress = 0;
       },
       "relocation outside the sections", true},
      {"exception entry past the code",
       [&](std::string& b) {
         exceptions(b)[0].EndAddress = ntHeaders(b)->OptionalHeader.SizeOfImage;
       },
       "exception table entry 0"},
      {"exception entries out of order",
       [&](std::string& b) { std::swap(exceptions(b)[0], exceptions(b)[1]); },
       "exception table entry 1"},
      {"exception entry that is not code",
       [&](std::string& b) {
         RUNTIME_FUNCTION& f = exceptions(b)[0];
         const DWORD length = f.EndAddress - f.BeginAddress;
         f.BeginAddress = sectionNamed(b, ".data").VirtualAddress;
         f.EndAddress = f.BeginAddress + length;
       },
       "exception table entry 0"},
      {"unwind data in the headers", [&](std::string& b) { exceptions(b)[0].UnwindData = 0x40; },
       "exception table entry 0"},
      {"unwind data in a section that cannot be read",
       [&](std::string& b) {
         // GNU ld puts the unwind data in .xdata, apart from the table.
         sectionNamed(b, ".xdata").Characteristics &= ~IMAGE_SCN_MEM_READ;
       },
       "exception table entry 0"},
      {"the exception table in a section that cannot be read",
       [&](std::string& b) {
         sectionHolding(b, IMAGE_DIRECTORY_ENTRY_EXCEPTION).Characteristics &= ~IMAGE_SCN_MEM_READ;
       },
       "exception table outside the readable sections"},
      {"an exception handler outside the code",
       [&](std::string& b) {
         // The first entry whose unwind data names a handler: aimed at data.
         const DWORD count = dataDirectory(b, IMAGE_DIRECTORY_ENTRY_EXCEPTION).Size / 12;
         for (DWORD i = 0; i < count; ++i) {
           auto* info = atRva<unsigned char>(b, exceptions(b)[i].UnwindData);
           if ((info[0] >> 3) & 3) {
             const DWORD at = 4 + (info[2] + 1) / 2 * 4;
             const DWORD data = sectionNamed(b, ".data").VirtualAddress;
             memcpy(info + at, &data, sizeof data);
             return;
           }
         }
         ADD_FAILURE() << "no unwind data with a handler";
       },
       "does not fit the image"},
      {"a preferred base 4 KiB past a multiple of 64 KiB, relocations stripped",
       [](std::string& b) {
         ntHeaders(b)->OptionalHeader.ImageBase += 0x1000;
         ntHeaders(b)->FileHeader.Characteristics |= IMAGE_FILE_RELOCS_STRIPPED;
         dataDirectory(b, IMAGE_DIRECTORY_ENTRY_BASERELOC) = {};
         // Its addresses would be 4 KiB off: the base is then the one
         // thing wrong with the image.
         dataDirectory(b, IMAGE_DIRECTORY_ENTRY_TLS) = {};
       },
       "not a multiple of 64 KiB"},
      {"relocations stripped, the preferred base taken",
       [](std::string& b) {
         ntHeaders(b)->FileHeader.Characteristics |= IMAGE_FILE_RELOCS_STRIPPED;
       },
       "the preferred base is taken and the image has no relocations", true},
      {"the exception table in a discardable section",
       [](std::string& b) {
         sectionHolding(b, IMAGE_DIRECTORY_ENTRY_EXCEPTION).Characteristics |=
             IMAGE_SCN_MEM_DISCARDABLE;
       },
       nullptr, false,
       [](MappedImage& image) {
         // The unwinder reads the table on every exception.
         EXPECT_EQ(exported<int (*)()>(image, "throwAndCatch")(), 42);
         EXPECT_TRUE(readable(static_cast<char*>(image.base()) +
                              dataDirectoryOf(image, IMAGE_DIRECTORY_ENTRY_EXCEPTION)));
       }},
      {"the export directory in a discardable section",
       [](std::string& b) {
         sectionHolding(b, IMAGE_DIRECTORY_ENTRY_EXPORT).Characteristics |=
             IMAGE_SCN_MEM_DISCARDABLE;
       },
       nullptr, false,
       [](MappedImage& image) {
         const int* data = exported<const int*>(image, "mapperData");
         ASSERT_TRUE(data);
         EXPECT_EQ(*data, 1234);
         EXPECT_EQ(image.exportAddress("noSuchExport"), nullptr);
         EXPECT_TRUE(readable(static_cast<char*>(image.base()) +
                              dataDirectoryOf(image, IMAGE_DIRECTORY_ENTRY_EXPORT)));
       }},
  };
  const uint64_t preferred = ntHeaders(const_cast<std::string&>(good))->OptionalHeader.ImageBase;
  for (const Case& c : cases) {
    std::string bytes = good;
    c.craft(bytes);
    void* squatter = c.relocated ? VirtualAlloc(reinterpret_cast<void*>(preferred), 0x10000,
                                                MEM_RESERVE, PAGE_NOACCESS)
                                 : nullptr;
    SCOPED_TRACE(c.what);
    if (c.text) {
      const std::string why = refusal(bytes);
      if (squatter) VirtualFree(squatter, 0, MEM_RELEASE);
      EXPECT_THAT(why, HasSubstr(c.text));
    } else {
      auto image = mapOrFail(bytes);
      if (squatter) VirtualFree(squatter, 0, MEM_RELEASE);
      if (image) c.works(*image);
    }
  }
  // The untouched image maps, relocated or not.
  EXPECT_TRUE(mapOrFail(good));
}

TEST(MappedImage, LoadsItsImportsOnlyFromTheSystemAndProgramFolders) {
  // The image imports mapper_ordinal.dll from the program's folder; renamed
  // to a DLL that only the current directory has, it is not found there.
  std::string bytes = imageBytes("mapper_image.dll");
  const std::string from("mapper_ordinal.dll\0", 19), to("mapper_planted.dll\0", 19);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  test::TempDir cwd;
  test::copyFile(testDirectory() + "\\mapper_ordinal.dll", cwd.file("mapper_planted.dll"));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(test::wideText(cwd.path()).c_str());
  const std::string why = refusal(bytes);
  SetCurrentDirectoryW(previous);
  EXPECT_THAT(why, HasSubstr("cannot load mapper_planted.dll"));
  EXPECT_EQ(GetModuleHandleW(L"mapper_planted.dll"), nullptr);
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
      {"cut in the sections", [](std::string& b) { b.resize(b.size() / 2); }, "out of bounds"},
      {"bad DOS signature", [](std::string& b) { b[0] = 'X'; }, "DOS signature"},
      {"bad PE signature", [](std::string& b) { ntHeaders(b)->Signature = 0x4550 + 1; },
       "PE signature"},
      {"32-bit machine",
       [](std::string& b) { ntHeaders(b)->FileHeader.Machine = IMAGE_FILE_MACHINE_I386; }, "x64"},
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
       [](std::string& b) { ntHeaders(b)->FileHeader.NumberOfSections = 0xffff; }, "section table"},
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
    EXPECT_THAT(refusal(bytes), HasSubstr(c.text)) << c.what;
  }
  EXPECT_FALSE(MappedImage::map(nullptr, 0));
}

}  // namespace
}  // namespace mirovela
