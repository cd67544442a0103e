// Decides whether a PE image (an x64 DLL) may be mapped, from its bytes
// alone, and lays out everything that mapping it will touch.
//
// Mapping a DLL from memory writes into the memory it reserves for the
// image (sections, relocations, import slots, the TLS index, the security
// cookie), hands parts of it to the system (the exception table) and calls
// into it (TLS callbacks, the entry point, exports). Each of those places
// comes from the file, which is hostile until checked. checkImage() reads
// the file as the image would look once mapped, before any relocation, and
// either refuses it with a reason or returns a Layout in which:
//   - the preferred base is a multiple of 64 KiB, as the system requires;
//   - every section lies inside the image and its file data inside the
//     file, past the headers, in ascending order and apart;
//   - every relocation patches 8 bytes inside one section;
//   - every import slot lies inside one section, every delay-load handle
//     slot, the TLS index slot and the security cookie inside a writable
//     one;
//   - the TLS template lies inside the image, each TLS callback and the
//     entry point inside executable code;
//   - the exception table lies in a readable section, each entry covers
//     executable code, in ascending order, and names unwind data (codes,
//     handler or chained entry) inside a readable section, its handler in
//     executable code;
//   - each export names a place inside a section, or a forwarder.
// The mapper (pe_image_win.h) does only what the Layout lists, so that what
// was checked is what runs.
//
// Portable: no platform headers here; the PE structures are declared with
// fixed-width types, as the format lays them out (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace mirovela::pe {

// ---- the file format ----

struct DosHeader {
  uint16_t magic;  // "MZ"
  uint16_t unused[29];
  int32_t ntHeadersOffset;  // e_lfanew
};
static_assert(sizeof(DosHeader) == 64);

struct FileHeader {
  uint16_t machine;
  uint16_t numberOfSections;
  uint32_t timeDateStamp;
  uint32_t pointerToSymbolTable;
  uint32_t numberOfSymbols;
  uint16_t sizeOfOptionalHeader;
  uint16_t characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};

struct OptionalHeader64 {
  uint16_t magic;
  uint8_t majorLinkerVersion;
  uint8_t minorLinkerVersion;
  uint32_t sizeOfCode;
  uint32_t sizeOfInitializedData;
  uint32_t sizeOfUninitializedData;
  uint32_t addressOfEntryPoint;
  uint32_t baseOfCode;
  uint64_t imageBase;
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  uint16_t versions[6];
  uint32_t win32VersionValue;
  uint32_t sizeOfImage;
  uint32_t sizeOfHeaders;
  uint32_t checkSum;
  uint16_t subsystem;
  uint16_t dllCharacteristics;
  uint64_t sizeOfStackReserve;
  uint64_t sizeOfStackCommit;
  uint64_t sizeOfHeapReserve;
  uint64_t sizeOfHeapCommit;
  uint32_t loaderFlags;
  uint32_t numberOfRvaAndSizes;
  DataDirectory directories[16];
};
static_assert(sizeof(OptionalHeader64) == 240);

struct NtHeaders64 {
  uint32_t signature;  // "PE\0\0"
  FileHeader file;
  OptionalHeader64 optional;
};
static_assert(sizeof(NtHeaders64) == 264);
constexpr size_t kOptionalHeaderOffset = 24;  // within NtHeaders64
constexpr size_t kImageBaseOffset = kOptionalHeaderOffset + 24;

struct SectionHeader {
  char name[8];
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t sizeOfRawData;
  uint32_t pointerToRawData;
  uint32_t pointerToRelocations;
  uint32_t pointerToLinenumbers;
  uint16_t numberOfRelocations;
  uint16_t numberOfLinenumbers;
  uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct BaseRelocationBlock {
  uint32_t pageRva;
  uint32_t sizeOfBlock;
};

struct ImportDescriptor {
  uint32_t originalFirstThunk;  // the lookup table
  uint32_t timeDateStamp;
  uint32_t forwarderChain;
  uint32_t name;
  uint32_t firstThunk;  // the address table
};
static_assert(sizeof(ImportDescriptor) == 20);

struct DelayLoadDescriptor {
  uint32_t attributes;  // bit 0: the other fields are RVAs
  uint32_t dllNameRva;
  uint32_t moduleHandleRva;
  uint32_t importAddressTableRva;
  uint32_t importNameTableRva;
  uint32_t boundImportAddressTableRva;
  uint32_t unloadInformationTableRva;
  uint32_t timeDateStamp;
};
static_assert(sizeof(DelayLoadDescriptor) == 32);

struct TlsDirectory64 {  // addresses, not RVAs
  uint64_t startAddressOfRawData;
  uint64_t endAddressOfRawData;
  uint64_t addressOfIndex;
  uint64_t addressOfCallBacks;
  uint32_t sizeOfZeroFill;
  uint32_t characteristics;
};
static_assert(sizeof(TlsDirectory64) == 40);

struct RuntimeFunction {
  uint32_t beginAddress;
  uint32_t endAddress;
  uint32_t unwindData;
};
static_assert(sizeof(RuntimeFunction) == 12);

struct ExportDirectory {
  uint32_t characteristics;
  uint32_t timeDateStamp;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t name;
  uint32_t base;
  uint32_t numberOfFunctions;
  uint32_t numberOfNames;
  uint32_t addressOfFunctions;
  uint32_t addressOfNames;
  uint32_t addressOfNameOrdinals;
};
static_assert(sizeof(ExportDirectory) == 40);

constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kNtSignature = 0x00004550;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint32_t kSectionDiscardable = 0x02000000;
enum DirectoryIndex : int {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kExceptionDirectory = 3,
  kRelocationDirectory = 5,
  kTlsDirectory = 9,
  kLoadConfigDirectory = 10,
  kDelayImportDirectory = 13,
};
constexpr uint64_t kLinkerSecurityCookie = 0x00002B992DDFA232ull;
// Where the cookie's address sits in the 64-bit load configuration.
constexpr uint32_t kLoadConfigCookieOffset = 0x58;
// Far above any DLL we could meet; refuses nonsense before allocating it.
constexpr uint64_t kMaxImageSize = uint64_t{1} << 30;

// ---- what the check hands the mapper ----

struct Section {
  uint32_t rva = 0;
  uint32_t size = 0;         // in memory, before alignment
  uint32_t alignedSize = 0;  // up to the next SectionAlignment (within the image)
  uint32_t fileOffset = 0;
  uint32_t fileSize = 0;  // bytes copied from the file; the rest is zero
  uint32_t characteristics = 0;
  bool readable() const { return characteristics & kSectionRead; }
  bool writable() const { return characteristics & kSectionWrite; }
  bool executable() const { return characteristics & kSectionExecute; }
};

struct ImportedFunction {
  bool byOrdinal = false;
  uint16_t ordinal = 0;
  std::string name;      // when not by ordinal
  uint32_t slotRva = 0;  // the address table entry to fill, 8 bytes
};

struct ImportedModule {
  std::string dll;
  uint32_t handleSlotRva = 0;  // delay-load only: where the module handle goes; 0: none
  std::vector<ImportedFunction> functions;
};

struct Tls {
  bool present = false;
  uint32_t templateRva = 0;
  uint64_t templateSize = 0;
  uint64_t blockSize = 0;     // template and zero fill
  uint32_t indexSlotRva = 0;  // 4 bytes; 0: none
  std::vector<uint32_t> callbackRvas;
};

struct Export {
  std::string name;
  uint32_t rva = 0;       // the exported place, when not forwarded
  std::string forwarder;  // "module.function" or "module.#ordinal"
};

struct Layout {
  uint64_t imageBase = 0;  // preferred
  uint32_t imageSize = 0;
  uint32_t headerSize = 0;
  uint32_t ntHeadersOffset = 0;
  uint32_t sectionAlignment = 0;
  bool relocatable = false;    // may be mapped elsewhere than imageBase
  uint32_t entryPointRva = 0;  // 0: none
  std::vector<Section> sections;
  std::vector<uint32_t> relocations;    // 8-byte slots that get the base's delta
  std::vector<ImportedModule> imports;  // the ordinary ones, then the delay-loaded ones
  Tls tls;
  uint32_t exceptionTableRva = 0;
  uint32_t exceptionCount = 0;
  uint32_t securityCookieRva = 0;  // 8 bytes; 0: none
  std::vector<Export> exports;

  // The section that holds [rva, rva + length), or null (headers, gaps).
  const Section* sectionOf(uint64_t rva, uint64_t length) const;
};

// Checks the image in data[0, size) and lays it out, or says why it may
// not be mapped.
Expected<Layout> checkImage(const void* data, size_t size);

}  // namespace mirovela::pe
