// The check whether a DLL image may be mapped, on small images built here:
// what it lays out for a sound one, and the reason it gives for each kind
// of crafted one. (The mapper's Windows tests map real images; the fuzz
// target asserts the layout's promises on mutated ones.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "image/pe_layout.h"

namespace mirovela::pe {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kBase = 0x180000000;
constexpr uint32_t kText = 0x1000, kRdata = 0x2000, kData = 0x3000;

// Headers and three sections (code, read-only data, data), each 1 KiB of
// file at 4 KiB alignment in memory; everything else is up to the case.
struct Image {
  std::string bytes = std::string(0x1000, '\0');

  Image() {
    DosHeader dos{};
    dos.magic = kDosSignature;
    dos.ntHeadersOffset = 0x40;
    put(0, dos);
    NtHeaders64& h = nt();
    h.signature = kNtSignature;
    h.file.machine = kMachineAmd64;
    h.file.numberOfSections = 3;
    h.file.sizeOfOptionalHeader = sizeof(OptionalHeader64);
    h.file.characteristics = kFileDll | kFileExecutableImage;
    h.optional.magic = kPe32PlusMagic;
    h.optional.addressOfEntryPoint = kText;
    h.optional.imageBase = kBase;
    h.optional.sectionAlignment = 0x1000;
    h.optional.fileAlignment = 0x200;
    h.optional.sizeOfImage = 0x4000;
    h.optional.sizeOfHeaders = 0x400;
    h.optional.numberOfRvaAndSizes = 16;
    const uint32_t flags[3] = {kSectionExecute | kSectionRead, kSectionRead,
                               kSectionRead | kSectionWrite};
    for (int i = 0; i < 3; ++i) {
      SectionHeader& s = section(i);
      s.virtualAddress = kText + i * 0x1000;
      s.virtualSize = 0x400;
      s.sizeOfRawData = 0x400;
      s.pointerToRawData = 0x400 + i * 0x400;
      s.characteristics = flags[i];
    }
  }

  NtHeaders64& nt() { return *reinterpret_cast<NtHeaders64*>(bytes.data() + 0x40); }
  SectionHeader& section(int i) {
    return reinterpret_cast<SectionHeader*>(bytes.data() + 0x40 + sizeof(NtHeaders64))[i];
  }
  DataDirectory& directory(int index) { return nt().optional.directories[index]; }
  // Writes at an RVA inside one of the sections.
  template <class T>
  void put(uint32_t rva, const T& value) {
    size_t at = rva;
    if (rva >= kText) at = 0x400 + (rva / 0x1000 - 1) * 0x400 + rva % 0x1000;
    memcpy(bytes.data() + at, &value, sizeof value);
  }
  void putText(uint32_t rva, const char* text) {
    for (size_t i = 0; i <= strlen(text); ++i) put(rva + static_cast<uint32_t>(i), text[i]);
  }

  // An import of kernel32.dll!GetTickCount, its address slot in .data.
  void addImport(uint32_t slot = kData) {
    put(kRdata + 0x100, ImportDescriptor{kRdata + 0x200, 0, 0, kRdata + 0x140, slot});
    putText(kRdata + 0x140, "kernel32.dll");
    put(kRdata + 0x200, uint64_t{kRdata + 0x240});
    putText(kRdata + 0x242, "GetTickCount");
    put(slot, uint64_t{kRdata + 0x240});
    directory(kImportDirectory) = {kRdata + 0x100, 2 * sizeof(ImportDescriptor)};
  }
  // One relocation of 8 bytes at the given place.
  void addRelocation(uint32_t rva) {
    put(kRdata + 0x300, BaseRelocationBlock{rva & ~0xfffu, 12});
    put(kRdata + 0x308, static_cast<uint16_t>((10 << 12) | (rva & 0xfff)));
    put(kRdata + 0x30a, uint16_t{0});
    directory(kRelocationDirectory) = {kRdata + 0x300, 12};
  }
  // A TLS directory: index slot and one callback as given (RVAs).
  void addTls(uint32_t indexSlot, uint32_t callback) {
    put(kData + 0x100, uint64_t{kBase + callback});
    put(kData + 0x108, uint64_t{0});
    put(kRdata + 0x380, TlsDirectory64{kBase + kData + 0x200, kBase + kData + 0x210,
                                       kBase + indexSlot, kBase + kData + 0x100, 16, 0});
    directory(kTlsDirectory) = {kRdata + 0x380, sizeof(TlsDirectory64)};
  }
  // An export directory in .data with two exports: "Inside", forwarded by
  // a text whose NUL is the directory's last byte, and "AtEnd", whose
  // address is the directory's end, where another module-dot-name text
  // lies that it must not be taken for.
  static constexpr uint32_t kExports = kData + 0x240, kExportsSize = 0x62;
  void addExports() {
    ExportDirectory e{};
    e.numberOfFunctions = 2;
    e.numberOfNames = 2;
    e.addressOfFunctions = kExports + 0x28;
    e.addressOfNames = kExports + 0x30;
    e.addressOfNameOrdinals = kExports + 0x38;
    put(kExports, e);
    put(kExports + 0x28, kExports + 0x4c);
    put(kExports + 0x2c, kExports + kExportsSize);
    put(kExports + 0x30, kExports + 0x3c);
    put(kExports + 0x34, kExports + 0x44);
    put(kExports + 0x38, uint16_t{0});
    put(kExports + 0x3a, uint16_t{1});
    putText(kExports + 0x3c, "Inside");
    putText(kExports + 0x44, "AtEnd");
    putText(kExports + 0x4c, "kernel32.GetTickCount");  // 21 letters and the NUL: to 0x62
    putText(kExports + kExportsSize, "ole32.CoInitialize");
    directory(kExportDirectory) = {kExports, kExportsSize};
  }
  // One exception entry over the first 16 bytes of code, its unwind data
  // in .rdata with the given first byte (version and flags).
  void addException(uint8_t versionAndFlags = 1) {
    put(kRdata + 0x20, RuntimeFunction{kText, kText + 16, kRdata + 0x60});
    put(kRdata + 0x60, uint32_t{versionAndFlags});
    directory(kExceptionDirectory) = {kRdata + 0x20, sizeof(RuntimeFunction)};
  }
};

TEST(PeLayout, LaysOutASoundImage) {
  Image image;
  image.addImport();
  image.addRelocation(kData + 0x80);
  image.addTls(kData + 0x40, kText + 0x20);
  image.addException();
  Expected<Layout> layout = checkImage(image.bytes.data(), image.bytes.size());
  ASSERT_TRUE(layout) << layout.error().text();
  EXPECT_EQ(layout->imageBase, kBase);
  EXPECT_EQ(layout->entryPointRva, kText);
  ASSERT_EQ(layout->sections.size(), 3u);
  EXPECT_EQ(layout->sections[1].rva, kRdata);
  EXPECT_EQ(layout->sections[1].fileOffset, 0x800u);
  EXPECT_EQ(layout->sections[1].alignedSize, 0x1000u);
  EXPECT_TRUE(layout->relocatable);
  EXPECT_EQ(layout->relocations, std::vector<uint32_t>{kData + 0x80});
  ASSERT_EQ(layout->imports.size(), 1u);
  EXPECT_EQ(layout->imports[0].dll, "kernel32.dll");
  ASSERT_EQ(layout->imports[0].functions.size(), 1u);
  EXPECT_EQ(layout->imports[0].functions[0].name, "GetTickCount");
  EXPECT_EQ(layout->imports[0].functions[0].slotRva, kData);
  EXPECT_TRUE(layout->tls.present);
  EXPECT_EQ(layout->tls.templateRva, kData + 0x200);
  EXPECT_EQ(layout->tls.blockSize, 32u);
  EXPECT_EQ(layout->tls.indexSlotRva, kData + 0x40);
  EXPECT_EQ(layout->tls.callbackRvas, std::vector<uint32_t>{kText + 0x20});
  EXPECT_EQ(layout->exceptionTableRva, kRdata + 0x20);
  EXPECT_EQ(layout->exceptionCount, 1u);
}

// An export is forwarded when its address lies inside the export
// directory, up to and including the directory's last byte, and not at
// the directory's end, which is the first byte after it.
TEST(PeLayout, TellsForwardersByTheExportDirectorysBounds) {
  Image image;
  image.addExports();
  Expected<Layout> layout = checkImage(image.bytes.data(), image.bytes.size());
  ASSERT_TRUE(layout) << layout.error().text();
  ASSERT_EQ(layout->exports.size(), 2u);
  EXPECT_EQ(layout->exports[0].name, "Inside");
  EXPECT_EQ(layout->exports[0].forwarder, "kernel32.GetTickCount");
  EXPECT_EQ(layout->exports[0].rva, 0u);
  EXPECT_EQ(layout->exports[1].name, "AtEnd");
  EXPECT_EQ(layout->exports[1].forwarder, "");
  EXPECT_EQ(layout->exports[1].rva, Image::kExports + Image::kExportsSize);
}

// A forwarder's text names "module.function": an empty one, or one
// without the dot, forwards nowhere, and the entry is no export at all
// rather than one at no address.
TEST(PeLayout, DropsForwardersThatNameNothing) {
  for (const char* text : {"", "GetTickCount"}) {
    Image image;
    image.addExports();
    image.putText(Image::kExports + 0x4c, text);
    Expected<Layout> layout = checkImage(image.bytes.data(), image.bytes.size());
    ASSERT_TRUE(layout) << layout.error().text();
    ASSERT_EQ(layout->exports.size(), 1u) << '"' << text << '"';
    EXPECT_EQ(layout->exports[0].name, "AtEnd");
  }
}

// Directories in discardable sections are read as the system reads them:
// the image is taken, and nothing of it is given back.
TEST(PeLayout, TakesDirectoriesInDiscardableSections) {
  Image image;
  image.addException();
  image.section(1).characteristics |= kSectionDiscardable;
  Expected<Layout> layout = checkImage(image.bytes.data(), image.bytes.size());
  ASSERT_TRUE(layout) << layout.error().text();
  EXPECT_EQ(layout->exceptionCount, 1u);
}

TEST(PeLayout, RefusesCraftedImagesWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(Image&)> craft;
    const char* reason;
  };
  const Case cases[] = {
      {"a base 4 KiB past a multiple of 64 KiB, relocations stripped",
       [](Image& i) {
         i.nt().optional.imageBase += 0x1000;
         i.nt().file.characteristics |= kFileRelocsStripped;
       },
       "not a multiple of 64 KiB"},
      {"a base 4 KiB past a multiple of 64 KiB, with relocations",
       [](Image& i) {
         i.addRelocation(kData);
         i.nt().optional.imageBase += 0x1000;
       },
       "not a multiple of 64 KiB"},
      {"overlapping sections", [](Image& i) { i.section(1).virtualAddress = kText + 0x200; },
       "overlaps or precedes"},
      {"sections out of order",
       [](Image& i) { std::swap(i.section(1).virtualAddress, i.section(2).virtualAddress); },
       "overlaps or precedes"},
      {"a section over the headers", [](Image& i) { i.section(0).virtualAddress = 0x200; },
       "overlaps the headers"},
      {"section data past the file", [](Image& i) { i.section(2).pointerToRawData = 0xf00; },
       "data out of bounds"},
      {"a relocation into the headers", [](Image& i) { i.addRelocation(0x80); },
       "relocation outside the sections"},
      {"a relocation across the end of a section", [](Image& i) { i.addRelocation(kData + 0x3fc); },
       "relocation outside the sections"},
      // The check steps from block to block by each one's size: a block of
      // size 0 (or less than its own header) would never be left.
      {"a relocation block of size 0",
       [](Image& i) {
         i.addRelocation(kData);
         i.put(kRdata + 0x304, uint32_t{0});
       },
       "bad relocation block"},
      {"a relocation block smaller than its header",
       [](Image& i) {
         i.addRelocation(kData);
         i.put(kRdata + 0x304, uint32_t{4});
       },
       "bad relocation block"},
      {"an import slot in the headers", [](Image& i) { i.addImport(0x100); }, "out of bounds"},
      {"the TLS index slot in code", [](Image& i) { i.addTls(kText + 0x40, kText); },
       "not in a writable section"},
      {"a TLS callback into data", [](Image& i) { i.addTls(kData + 0x40, kData + 0x300); },
       "TLS callback outside the image's code"},
      {"the entry point in data", [](Image& i) { i.nt().optional.addressOfEntryPoint = kData; },
       "entry point outside the image's code"},
      {"unwind data of an unknown version", [](Image& i) { i.addException(3); },
       "exception table entry 0"},
      {"unwind data that cannot be read",
       [](Image& i) {
         i.addException();
         i.section(1).characteristics &= ~kSectionRead;
       },
       "exception table outside the readable sections"},
      {"an exception handler in data",
       [](Image& i) {
         i.addException(1 | (1 << 3));  // an exception handler after no codes
         i.put(kRdata + 0x64, kData);
       },
       "exception table entry 0"},
      {"an exception entry over data",
       [](Image& i) {
         i.addException();
         i.put(kRdata + 0x20, RuntimeFunction{kData, kData + 16, kRdata + 0x60});
       },
       "exception table entry 0"},
  };
  for (const Case& c : cases) {
    Image image;
    c.craft(image);
    Expected<Layout> layout = checkImage(image.bytes.data(), image.bytes.size());
    ASSERT_FALSE(layout) << c.what;
    EXPECT_THAT(layout.error().text(), HasSubstr(c.reason)) << c.what;
  }
}

}  // namespace
}  // namespace mirovela::pe
