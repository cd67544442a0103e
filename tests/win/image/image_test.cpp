// What the program file itself carries: its subsystem and machine, the DLLs
// it needs (only ones every Windows has), and its resources (the icon group
// and its seven PNG images, nothing else: no manifest, no version).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "win_test_support.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;

std::string programPath() { return testDirectory() + "\\mirovela.exe"; }

#pragma pack(push, 2)
struct GroupIconDir {
  WORD reserved, type, count;
};
// Packed to 2 bytes, an entry takes 14 bytes, as in the resource. Default alignment would pad it
// to 16 for the DWORD, and every entry after the first would be read from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytesInRes;
  WORD id;
};
#pragma pack(pop)

class Image : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use nt_ without
  // checking the headers again.
  void SetUp() override {
    bytes_ = readFile(programPath());
    ASSERT_GT(bytes_.size(), 4096u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_.data());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    nt_ = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes_.data() + dos->e_lfanew);
    ASSERT_EQ(nt_->Signature, IMAGE_NT_SIGNATURE);
  }

  // File offset of a relative virtual address.
  const char* at(DWORD rva) const {
    // The bytes are the file as it lies on disk, not as mapped, so an address has to go through
    // the section table. With a section at address 0x3000 and raw data at 0x1200, rva 0x3010 gives
    // offset 0x1210. An address in no section, the headers included, gives null.
    const auto* section = IMAGE_FIRST_SECTION(nt_);
    for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i, ++section) {
      if (rva >= section->VirtualAddress &&
          rva < section->VirtualAddress + section->Misc.VirtualSize)
        return bytes_.data() + section->PointerToRawData + (rva - section->VirtualAddress);
    }
    return nullptr;
  }

  std::string bytes_;
  // Points into bytes_, so bytes_ must not be changed or reassigned after SetUp.
  const IMAGE_NT_HEADERS64* nt_ = nullptr;
};

TEST_F(Image, IsA64BitGuiProgram) {
  EXPECT_EQ(nt_->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt_->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt_->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_FALSE(nt_->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST_F(Image, CarriesMicrosoftsLoaderByteForByteAndStaysSmall) {
  // The SDK's x64 WebView2Loader.dll, as Microsoft ships it (its
  // Authenticode signature included), inside the program file.
  const std::string loader = readFile(testDirectory() + "\\microsoft\\WebView2Loader.dll");
  // An empty string is found in any other, so without a minimum size the search below could pass
  // on nothing.
  ASSERT_GT(loader.size(), 100000u);
  EXPECT_EQ(loader.compare(0, 2, "MZ"), 0);
  EXPECT_NE(bytes_.find(loader), std::string::npos);
  EXPECT_LE(bytes_.size(), 1024u * 1024u);
}

TEST_F(Image, ImportsOnlyDllsEveryWindowsHas) {
  const auto& dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> names;
  // The import table has no count: a descriptor whose Name is zero ends it. Name is itself an
  // address, turned into text by at().
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(dir.VirtualAddress)); d->Name;
       ++d) {
    std::string name = at(d->Name);
    // Import names may come in any case, while the set compares exactly. Taking unsigned char
    // keeps tolower defined for bytes above 127.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    names.insert(name);
  }
  const std::set<std::string> system = {"kernel32.dll", "user32.dll",  "ole32.dll", "msvcrt.dll",
                                        "advapi32.dll", "shell32.dll", "gdi32.dll"};
  for (const auto& name : names)
    EXPECT_TRUE(system.count(name)) << name << " is not part of every Windows";
  // Shows that the walk found something; an empty set would pass the loop above.
  EXPECT_TRUE(names.count("kernel32.dll"));
  // No delay-loaded DLLs either.
  EXPECT_EQ(nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress,
            0u);
}

struct Resources {
  std::vector<ULONG_PTR> types;
  std::vector<std::pair<ULONG_PTR, ULONG_PTR>> namesByType;  // (type, id)
  std::vector<WORD> languages;
};

TEST_F(Image, CarriesTheIconGroupAndNothingElse) {
  // Mapped as data only: no code of the program runs and its imports are not resolved.
  HMODULE module = LoadLibraryExW(wideText(programPath()).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  Resources found;
  // Three nested enumerations, types, then names, then languages, all fill the one Resources
  // passed along as the callback parameter. The lambdas capture nothing, as they must to serve as
  // plain callbacks, and return TRUE to go on.
  EnumResourceTypesW(
      module,
      [](HMODULE m, LPWSTR type, LONG_PTR p) -> BOOL {
        auto* r = reinterpret_cast<Resources*>(p);
        r->types.push_back(reinterpret_cast<ULONG_PTR>(type));
        EnumResourceNamesW(
            m, type,
            [](HMODULE m2, LPCWSTR t, LPWSTR name, LONG_PTR p2) -> BOOL {
              auto* r2 = reinterpret_cast<Resources*>(p2);
              r2->namesByType.emplace_back(reinterpret_cast<ULONG_PTR>(t),
                                           reinterpret_cast<ULONG_PTR>(name));
              EnumResourceLanguagesW(
                  m2, t, name,
                  [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR p3) -> BOOL {
                    reinterpret_cast<Resources*>(p3)->languages.push_back(lang);
                    return TRUE;
                  },
                  p2);
              return TRUE;
            },
            p);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&found));

  std::sort(found.types.begin(), found.types.end());
  EXPECT_THAT(found.types, ElementsAre(3u /*RT_ICON*/, 14u /*RT_GROUP_ICON*/));
  std::vector<ULONG_PTR> iconIds, groupIds;
  // Whatever is not an icon lands in groupIds, so a resource of a further type fails that check as
  // well.
  for (const auto& [type, id] : found.namesByType) (type == 3 ? iconIds : groupIds).push_back(id);
  EXPECT_THAT(groupIds, ElementsAre(1u));
  EXPECT_THAT(iconIds, ElementsAre(2u, 3u, 4u, 5u, 6u, 7u, 8u));
  for (WORD lang : found.languages) EXPECT_EQ(lang, 1033);

  HRSRC group = FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1), 1033);
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const GroupIconDir*>(LockResource(LoadResource(module, group)));
  ASSERT_EQ(dir->type, 1);
  ASSERT_EQ(dir->count, 7);
  // The entries follow the 6-byte header directly.
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(dir + 1);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    const GroupIconEntry& e = entries[i];
    // A byte cannot hold 256, so the format writes that size as 0.
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.height == 0 ? 256 : e.height, sizes[i]);
    EXPECT_EQ(e.bitCount, 32);
    // Ties the group's order to the image ids: the 16-pixel entry is id 2, the 256-pixel one id 8.
    EXPECT_EQ(e.id, i + 2);
    HRSRC icon = FindResourceExW(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(e.id), 1033);
    ASSERT_NE(icon, nullptr);
    const auto* png = static_cast<const unsigned char*>(LockResource(LoadResource(module, icon)));
    EXPECT_EQ(SizeofResource(module, icon), e.bytesInRes);
    ASSERT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0) << "image " << e.id << " is not PNG";
    // PNG stores its numbers high byte first: 00 00 01 00 is 256.
    const auto be32 = [&](int o) {
      return (png[o] << 24) | (png[o + 1] << 16) | (png[o + 2] << 8) | png[o + 3];
    };
    // The signature (8 bytes), then the first chunk's length and type (4 each), put the width at
    // byte 16 and the height at 20.
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // RGBA
  }
  // Comes last because the group and image pointers lead into the mapped module.
  FreeLibrary(module);
}

}  // namespace
}  // namespace mirovela::test
