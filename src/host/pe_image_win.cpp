// rand_s, for the security cookie, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>

#include "host/pe_image_win.h"

#include "base/system_win.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/wide_win.h"
#include "host/image_tls_win.h"

namespace mirovela {

namespace {

// The delay-load descriptor, as the PE format lays it out. Declared here so
// that the code does not depend on which SDK headers carry it.
struct DelayLoadDescriptor {
  DWORD attributes;  // bit 0: the other fields are RVAs
  DWORD dllNameRva;
  // Slot in the image for the loaded module's handle; zero when there is none.
  DWORD moduleHandleRva;
  DWORD importAddressTableRva;
  DWORD importNameTableRva;
  // This field and the two after it are not read here; they keep the descriptor at 32 bytes, the
  // step by which resolveDelayImports walks the directory.
  DWORD boundImportAddressTableRva;
  DWORD unloadInformationTableRva;
  DWORD timeDateStamp;
};
static_assert(sizeof(DelayLoadDescriptor) == 32);

constexpr DWORD kDelayLoadRvaBased = 1;
// Far above any DLL we could meet; refuses nonsense before allocating it.
constexpr uint64_t kMaxImageSize = uint64_t{1} << 30;

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);

Error fail(const std::string& text) { return Error::make("mapping the image: " + text); }

// Rounds up to a multiple of alignment: 0x1234 with 0x1000 gives 0x2000, and 0x2000 stays as it
// is. A zero alignment returns the value unchanged instead of dividing by zero.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// How much of a section's file data is copied, and how far it reaches in
// memory: the system copies SizeOfRawData bytes, but never past VirtualSize.
uint64_t rawCopySize(const IMAGE_SECTION_HEADER& s) {
  // With 0x600 raw bytes and a VirtualSize of 0x5a0, 0x5a0 bytes are copied and the file's padding
  // is left out. A VirtualSize of zero makes the raw size count.
  const uint64_t raw = s.SizeOfRawData;
  return s.Misc.VirtualSize ? std::min<uint64_t>(raw, s.Misc.VirtualSize) : raw;
}
uint64_t memorySize(const IMAGE_SECTION_HEADER& s) {
  return s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
}

// Gives an empty directory when the image declares fewer entries, so callers need only test Size
// for zero. The reference points into nt, which must outlive it.
const IMAGE_DATA_DIRECTORY& directory(const IMAGE_NT_HEADERS64* nt, int index) {
  static const IMAGE_DATA_DIRECTORY none{};
  if (static_cast<DWORD>(index) >= nt->OptionalHeader.NumberOfRvaAndSizes) return none;
  return nt->OptionalHeader.DataDirectory[index];
}

// The system's own folders and the program's: where the mapped image's
// imports are looked for, as for a WebView2Loader.dll found by name. Never
// the current directory or PATH, where a planted DLL would run inside us.
HMODULE loadImportedModule(const char* name) {
  // Each success adds a reference to the module, which the caller must balance with one
  // FreeLibrary.
  return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

// The first failure skips all later steps. Whatever writes into the image (relocations, imports,
// TLS index, cookie) comes before protect, while the pages are writable; attach runs the image's
// own code and so comes last. data is read only by load and is not needed once map returns.
std::unique_ptr<MappedImage> MappedImage::map(const void* data, size_t size, Error* error) {
  std::unique_ptr<MappedImage> image(new MappedImage());
  Error e = image->load(static_cast<const unsigned char*>(data), size);
  // Before any binding: a delay-load address table starts out with addresses inside the image,
  // which have relocations, so relocating later would shift the function addresses already bound.
  if (!e) e = image->relocate();
  if (!e) e = image->resolveImports();
  if (!e) e = image->resolveDelayImports();
  if (!e) e = image->setUpTls();  // writes the TLS index while all is writable
  if (!e) e = image->initSecurityCookie();
  if (!e) e = image->protect();
  if (!e) e = image->registerExceptionTable();
  if (!e) e = image->attach();
  if (e) {
    if (error) *error = e;
    return nullptr;  // the destructor releases whatever was set up
  }
  return image;
}

// Checks the headers and every section against the file's size and the image's size, and allocates
// only after that. Offsets and sizes are widened to 64 bits first, so that sums of 32-bit fields
// cannot wrap past a test.
Error MappedImage::load(const unsigned char* data, size_t size) {
  if (!data || size < sizeof(IMAGE_DOS_HEADER)) return fail("too small for a DOS header");
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, data, sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE) return fail("no DOS signature");
  // Must come before the cast: -1 would become 2^64 - 1, and adding the header size would wrap to
  // a small number that passes the next test.
  if (dos.e_lfanew < 0) return fail("bad NT header offset");
  const uint64_t ntOffset = static_cast<uint64_t>(dos.e_lfanew);
  if (ntOffset + sizeof(IMAGE_NT_HEADERS64) > size) return fail("truncated NT headers");
  IMAGE_NT_HEADERS64 nt;
  memcpy(&nt, data + ntOffset, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE) return fail("no PE signature");
  if (nt.FileHeader.Machine != IMAGE_FILE_MACHINE_AMD64) return fail("not an x64 image");
  if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return fail("not a PE32+ image");
  if (!(nt.FileHeader.Characteristics & IMAGE_FILE_DLL)) return fail("not a DLL");
  if (!(nt.FileHeader.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE))
    return fail("not an executable image");
  if (nt.FileHeader.SizeOfOptionalHeader < sizeof(IMAGE_OPTIONAL_HEADER64))
    return fail("optional header too small");
  if (nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
    return fail("too many data directories");

  const uint64_t imageSize = nt.OptionalHeader.SizeOfImage;
  const uint64_t headerSize = nt.OptionalHeader.SizeOfHeaders;
  if (imageSize == 0 || imageSize > kMaxImageSize) return fail("bad SizeOfImage");
  // Both limits matter, since headerSize bytes are read from the file and written into the image.
  if (headerSize > size || headerSize > imageSize) return fail("headers out of bounds");
  // The table follows the optional header's declared size, which may exceed the structure's. With
  // e_lfanew 0x80 and a declared size of 0xF0 it starts at 0x80 + 24 + 240 = 0x188.
  const uint64_t sectionTable =
      ntOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  const uint64_t sectionCount = nt.FileHeader.NumberOfSections;
  // headerSize is already known to fit the file, so this also bounds the reads in the loop below,
  // and it places the NT headers within the bytes copied to the image.
  if (sectionTable + sectionCount * sizeof(IMAGE_SECTION_HEADER) > headerSize)
    return fail("section table out of bounds");
  std::vector<IMAGE_SECTION_HEADER> table(sectionCount);
  uint64_t previousEnd = 0;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    IMAGE_SECTION_HEADER& s = table[i];
    memcpy(&s, data + sectionTable + i * sizeof s, sizeof s);
    const uint64_t copy = rawCopySize(s);
    // A section without file data may carry any PointerToRawData, so the offset is tested only
    // when bytes will be copied.
    if (copy && static_cast<uint64_t>(s.PointerToRawData) + copy > size)
      return fail("section " + std::to_string(i) + " data out of bounds");
    if (static_cast<uint64_t>(s.VirtualAddress) + memorySize(s) > imageSize)
      return fail("section " + std::to_string(i) + " outside the image");
    if (s.VirtualAddress < headerSize && memorySize(s)) return fail("section overlaps the headers");
    // In ascending order and apart, as the system requires: each page then
    // has the protection of one section only.
    if (s.VirtualAddress < previousEnd)
      return fail("section " + std::to_string(i) + " overlaps or precedes the one before it");
    // The earliest start for the next section: one at 0x1000 with 0x1234 bytes and an alignment of
    // 0x1000 sets it to 0x3000.
    previousEnd = uint64_t{s.VirtualAddress} +
                  alignUp(memorySize(s), std::max<uint64_t>(nt.OptionalHeader.SectionAlignment, 1));
  }

  const uint64_t preferred = nt.OptionalHeader.ImageBase;
  // The preferred base is tried first because relocate then has nothing to patch. The pages are
  // writable but not executable until protect runs.
  void* memory = VirtualAlloc(reinterpret_cast<void*>(preferred), imageSize,
                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  // At any other address the image works only if its absolute addresses can be patched, so
  // relocations are required before asking the system for a free range.
  if (!memory) {
    const auto& relocs = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    if ((nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) || relocs.Size == 0 ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BASERELOC)
      return fail("the preferred base is taken and the image has no relocations");
    memory = VirtualAlloc(nullptr, imageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory) return fail("cannot allocate memory: " + systemErrorText(GetLastError()));
  }
  // From here on the destructor releases the memory, whichever later step fails.
  base_ = static_cast<unsigned char*>(memory);
  size_ = imageSize;
  // Everything below reads these checked copies: the mapped headers are the
  // image's to read, and import slots or relocations may point into them.
  headers_ = nt;
  sections_ = std::move(table);
  // Fresh pages are zero, which is the zero-fill of every section's tail.
  memcpy(base_, data, headerSize);
  // relocate writes the real base through this pointer; that must happen before protect makes the
  // header pages read-only.
  mappedNt_ = reinterpret_cast<IMAGE_NT_HEADERS64*>(base_ + ntOffset);
  for (const IMAGE_SECTION_HEADER& sec : sections_) {
    const uint64_t copy = rawCopySize(sec);
    if (copy) memcpy(base_ + sec.VirtualAddress, data + sec.PointerToRawData, copy);
  }
  return {};
}

// The sum is taken in 64 bits, as 0xFFFFFFFF + 1 in 32 bits would be 0 and pass. An empty range
// that starts exactly at the image's end is accepted.
bool MappedImage::inImage(DWORD rva, size_t length) const {
  return static_cast<uint64_t>(rva) + length <= size_;
}

// The one section that holds the whole range, or null when the range touches the headers, a gap or
// a section's end. Comparing length with end - rva, instead of adding, keeps a huge length from
// wrapping. The padding after memorySize does not count as part of the section.
const IMAGE_SECTION_HEADER* MappedImage::sectionOf(uint64_t rva, uint64_t length) const {
  for (const IMAGE_SECTION_HEADER& sec : sections_) {
    const uint64_t start = sec.VirtualAddress, end = start + memorySize(sec);
    if (rva >= start && rva <= end && length <= end - rva) return &sec;
  }
  return nullptr;
}

// Judges by the section's declared characteristics, not by the current page protection, which is
// still writable for everything when this is asked. A slot that passes is one the image itself may
// also write once protect has run.
bool MappedImage::writableTarget(uint64_t rva, uint64_t length) const {
  const IMAGE_SECTION_HEADER* sec = sectionOf(rva, length);
  return sec && (sec->Characteristics & IMAGE_SCN_MEM_WRITE);
}

// Null unless a terminator is found before the end of the image, so the result can go to strcmp or
// GetProcAddress without their reading past the mapping. The pointer is into the image and lives
// as long as it does.
const char* MappedImage::stringAt(DWORD rva) const {
  if (!inImage(rva, 1)) return nullptr;
  const char* s = reinterpret_cast<const char*>(base_ + rva);
  return memchr(s, 0, size_ - rva) ? s : nullptr;
}

Error MappedImage::relocate() {
  const uint64_t preferred = headers_.OptionalHeader.ImageBase;
  // Unsigned arithmetic makes a lower base work too: for a preferred 0x180000000 loaded at
  // 0x170000000, delta wraps, and adding it turns 0x180001000 into 0x170001000.
  const uint64_t delta = reinterpret_cast<uint64_t>(base_) - preferred;
  if (delta != 0) {
    const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    if (!inImage(dir.VirtualAddress, dir.Size)) return fail("relocations out of bounds");
    DWORD offset = 0;
    while (offset + sizeof(IMAGE_BASE_RELOCATION) <= dir.Size) {
      IMAGE_BASE_RELOCATION block;
      memcpy(&block, base_ + dir.VirtualAddress + offset, sizeof block);
      // The lower limit also keeps the loop moving: a block size of zero would leave offset where
      // it is for ever.
      if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > dir.Size - offset)
        return fail("bad relocation block");
      const auto* entries =
          reinterpret_cast<const WORD*>(base_ + dir.VirtualAddress + offset + sizeof block);
      const size_t count = (block.SizeOfBlock - sizeof block) / sizeof(WORD);
      for (size_t i = 0; i < count; ++i) {
        // The top four bits are the type, the low twelve an offset in the block's page: 0xA123 in
        // a block at 0x3000 is type 10 (DIR64) at 0x3123.
        const int type = entries[i] >> 12;
        const DWORD rva = block.VirtualAddress + (entries[i] & 0xfff);
        // Padding that fills a block up to its aligned size; it patches nothing.
        if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
        if (type != IMAGE_REL_BASED_DIR64)
          return fail("unsupported relocation type " + std::to_string(type));
        // Relocations may patch read-only data (tables of addresses); they
        // are applied before the protections. Never the headers.
        if (!sectionOf(rva, sizeof(uint64_t))) return fail("relocation outside the sections");
        uint64_t value;
        // Copied in and out because the patched address need not be aligned.
        memcpy(&value, base_ + rva, sizeof value);
        value += delta;
        memcpy(base_ + rva, &value, sizeof value);
      }
      offset += block.SizeOfBlock;
    }
  }
  // What the image reads back as its own base, as the system loader does.
  mappedNt_->OptionalHeader.ImageBase = reinterpret_cast<uint64_t>(base_);
  return {};
}

// Fills one import address table from its lookup table.
Error MappedImage::bindThunks(HMODULE module, const char* dll, DWORD lookupRva, DWORD iatRva) {
  // The tables run in step: entry i of the lookup table names a function and slot i of the address
  // table receives its pointer. Both may be the same table, since each entry is read before its
  // slot is overwritten and later entries are still untouched.
  for (uint64_t i = 0;; ++i) {
    const uint64_t lookup = lookupRva + i * sizeof(uint64_t);
    const uint64_t iat = iatRva + i * sizeof(uint64_t);
    // The address table may sit in read-only data, as Microsoft's linker
    // puts it; it is filled before the protections. Never the headers.
    if (lookup + sizeof(uint64_t) > size_ || !sectionOf(iat, sizeof(uint64_t)))
      return fail(std::string("import table of ") + dll + " out of bounds");
    uint64_t thunk;
    memcpy(&thunk, base_ + lookup, sizeof thunk);
    if (thunk == 0) return {};
    FARPROC proc;
    std::string what;
    if (IMAGE_SNAP_BY_ORDINAL64(thunk)) {
      // The top bit marks an import by number, held in the low 16 bits: 0x8000000000000010 asks
      // for ordinal 16.
      const WORD ordinal = static_cast<WORD>(IMAGE_ORDINAL64(thunk));
      what = '#';
      what += std::to_string(ordinal);
      proc = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    } else {
      // Otherwise the low 31 bits lead to a two-byte hint and then the name, so 0x2500 puts the
      // name at 0x2502. The result is compared with size_ in 64 bits before it is narrowed for
      // stringAt.
      const uint64_t nameRva = (thunk & 0x7fffffff) + sizeof(WORD);  // after the hint
      const char* name = nameRva < size_ ? stringAt(static_cast<DWORD>(nameRva)) : nullptr;
      if (!name) return fail(std::string("bad import name in ") + dll);
      what = name;
      proc = GetProcAddress(module, name);
    }
    if (!proc) return fail(std::string(dll) + " has no " + what);
    memcpy(base_ + iat, &proc, sizeof proc);
  }
}

Error MappedImage::resolveImports() {
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.Size == 0) return {};
  // The list ends at a descriptor without a name; the directory's Size only tells whether there is
  // a list, and the image's end bounds the walk.
  for (uint64_t at = dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    if (at + sizeof(IMAGE_IMPORT_DESCRIPTOR) > size_) return fail("import directory out of bounds");
    IMAGE_IMPORT_DESCRIPTOR d;
    memcpy(&d, base_ + at, sizeof d);
    if (d.Name == 0) return {};
    const char* dll = stringAt(d.Name);
    if (!dll) return fail("bad import module name");
    HMODULE module = loadImportedModule(dll);
    if (!module)
      return fail(std::string("cannot load ") + dll + ": " + systemErrorText(GetLastError()));
    // Recorded before binding, so that the destructor frees the module even when bindThunks fails.
    modules_.push_back(module);
    // Without a separate lookup table, the address table itself holds the lookup entries until it
    // is bound.
    const DWORD lookup = d.OriginalFirstThunk ? d.OriginalFirstThunk : d.FirstThunk;
    if (Error e = bindThunks(module, dll, lookup, d.FirstThunk)) return e;
  }
}

Error MappedImage::resolveDelayImports() {
  // Delay-loaded modules are simply loaded now: the thunks that would load
  // them on first call are bypassed once the address table is filled.
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
  if (dir.Size == 0) return {};
  if (!inImage(dir.VirtualAddress, dir.Size)) return fail("delay-load directory out of bounds");
  // Ends at a null descriptor or at the end of the directory, whichever
  // comes first.
  const uint64_t end = uint64_t{dir.VirtualAddress} + dir.Size;
  for (uint64_t at = dir.VirtualAddress; at + sizeof(DelayLoadDescriptor) <= end;
       at += sizeof(DelayLoadDescriptor)) {
    DelayLoadDescriptor d;
    memcpy(&d, base_ + at, sizeof d);
    if (d.dllNameRva == 0) return {};
    // Old-style descriptors hold absolute addresses in the fields that are read here as RVAs.
    if (!(d.attributes & kDelayLoadRvaBased)) return fail("old-style delay-load imports");
    const char* dll = stringAt(d.dllNameRva);
    if (!dll) return fail("bad delay-load module name");
    HMODULE module = loadImportedModule(dll);
    if (!module)
      return fail(std::string("cannot load ") + dll + ": " + systemErrorText(GetLastError()));
    modules_.push_back(module);
    // Filled as a delay-load helper would fill it on first use. The slot is the image's own
    // variable, hence the demand for a writable section.
    if (d.moduleHandleRva) {
      if (!writableTarget(d.moduleHandleRva, sizeof module))
        return fail("bad delay-load handle slot: not in a writable section");
      memcpy(base_ + d.moduleHandleRva, &module, sizeof module);
    }
    if (Error e = bindThunks(module, dll, d.importNameTableRva, d.importAddressTableRva)) return e;
  }
  return {};
}

// Works by page: the first pass gathers the flags of every range that touches a page, the second
// walks runs of pages with equal protection and changes each run with one call. A page that no
// range marks is decommitted like a discardable one.
Error MappedImage::protect() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint64_t page = info.dwPageSize;
  const size_t pages = static_cast<size_t>(alignUp(size_, page) / page);
  // kKept wins over kDiscardable: a page shared with a range that must stay is not given back.
  enum : unsigned { kRead = 1, kWrite = 2, kExecute = 4, kKept = 8, kDiscardable = 16 };
  std::vector<unsigned> flags(pages, 0);
  auto mark = [&](uint64_t from, uint64_t length, unsigned f) {
    if (length == 0) return;
    // The last page is inclusive: 0x1000 bytes from 0x2000 give (0x2000 + 0xfff) / 0x1000 = 2, so
    // only page 2 is marked. Zero length is turned away above because the subtraction would reach
    // the page before.
    const uint64_t last = std::min<uint64_t>((from + length - 1) / page, pages - 1);
    for (uint64_t p = from / page; p <= last; ++p) flags[p] |= f;
  };
  mark(0, headers_.OptionalHeader.SizeOfHeaders, kRead | kKept);
  const uint64_t alignment = headers_.OptionalHeader.SectionAlignment;
  for (const IMAGE_SECTION_HEADER& sec : sections_) {
    const DWORD c = sec.Characteristics;
    unsigned f = 0;
    if (c & IMAGE_SCN_MEM_READ) f |= kRead;
    if (c & IMAGE_SCN_MEM_WRITE) f |= kWrite;
    if (c & IMAGE_SCN_MEM_EXECUTE) f |= kExecute;
    f |= (c & IMAGE_SCN_MEM_DISCARDABLE) ? kDiscardable : kKept;
    // Rounded up so that the section's tail padding shares its protection, but cut at the image's
    // end: a last section at 0x5000 in an image of 0x5800 bytes gets at most 0x800.
    const uint64_t length =
        std::min<uint64_t>(alignUp(memorySize(sec), alignment), size_ - sec.VirtualAddress);
    mark(sec.VirtualAddress, length, f);
  }
  auto protectionOf = [](unsigned f) -> DWORD {
    if (!(f & kKept)) return 0;  // nothing to keep: decommitted
    const bool w = f & kWrite, x = f & kExecute, r = f & kRead;
    if (x) return w ? PAGE_EXECUTE_READWRITE : (r ? PAGE_EXECUTE_READ : PAGE_EXECUTE);
    // Windows has no write-only protection, so a writable page is readable too.
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
  };
  size_t p = 0;
  while (p < pages) {
    const DWORD protection = protectionOf(flags[p]);
    size_t end = p + 1;
    while (end < pages && protectionOf(flags[end]) == protection) ++end;
    unsigned char* at = base_ + p * page;
    const size_t length = (end - p) * page;
    if (protection == 0) {
      // Only discardable sections (relocations, already applied): give the
      // pages back.
      if (!VirtualFree(at, length, MEM_DECOMMIT))
        return fail("cannot decommit: " + systemErrorText(GetLastError()));
    } else {
      // VirtualProtect fails without a place to store the old protection, even though the value is
      // not used.
      DWORD old;
      if (!VirtualProtect(at, length, protection, &old))
        return fail("cannot protect: " + systemErrorText(GetLastError()));
    }
    p = end;
  }
  // The code was written as data, so the processor must not run stale instructions from its cache.
  FlushInstructionCache(GetCurrentProcess(), base_, size_);
  return {};
}

Error MappedImage::registerExceptionTable() {
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_EXCEPTION);
  if (dir.Size == 0) return {};
  if (!inImage(dir.VirtualAddress, dir.Size)) return fail("exception table out of bounds");
  auto* table = reinterpret_cast<RUNTIME_FUNCTION*>(base_ + dir.VirtualAddress);
  const DWORD count = dir.Size / sizeof(RUNTIME_FUNCTION);
  // The system unwinds through these entries on every exception: each
  // must cover code of the image, in ascending order, and name unwind data
  // inside it.
  DWORD previousEnd = 0;
  for (DWORD i = 0; i < count; ++i) {
    // Entries may touch but not overlap: after one that ends at 0x1040 the next may begin at
    // 0x1040, not at 0x103F. The low bit of UnwindData is not part of the address and is masked
    // off for the test.
    const RUNTIME_FUNCTION& f = table[i];
    const IMAGE_SECTION_HEADER* code = sectionOf(f.BeginAddress, 1);
    if (f.EndAddress <= f.BeginAddress || f.BeginAddress < previousEnd || !code ||
        !(code->Characteristics & IMAGE_SCN_MEM_EXECUTE) ||
        f.EndAddress > code->VirtualAddress + memorySize(*code) ||
        !sectionOf(f.UnwindData & ~DWORD{1}, 4))
      return fail("exception table entry " + std::to_string(i) + " does not fit the image");
    previousEnd = f.EndAddress;
  }
  if (!RtlAddFunctionTable(table, count, reinterpret_cast<DWORD64>(base_)))
    return fail("cannot register the exception table");
  // The system uses the table in place, inside the image. Set only after registration succeeded,
  // so the destructor unregisters exactly what was registered, before it frees the memory.
  functionTable_ = table;
  return {};
}

// The TLS directory holds full addresses, not RVAs, and relocate has already moved them to the
// real base. That is why inside compares with base_ and why this step cannot run earlier.
Error MappedImage::setUpTls() {
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_TLS);
  if (dir.Size == 0) return {};
  if (!inImage(dir.VirtualAddress, sizeof(IMAGE_TLS_DIRECTORY64)))
    return fail("TLS directory out of bounds");
  IMAGE_TLS_DIRECTORY64 tls;
  memcpy(&tls, base_ + dir.VirtualAddress, sizeof tls);
  const uint64_t base = reinterpret_cast<uint64_t>(base_);
  auto inside = [&](uint64_t va, uint64_t length) {
    // Written with subtractions so that no address or length can wrap the comparison.
    return va >= base && va - base <= size_ && length <= size_ - (va - base);
  };
  if (tls.EndAddressOfRawData < tls.StartAddressOfRawData) return fail("bad TLS template");
  const uint64_t templateSize = tls.EndAddressOfRawData - tls.StartAddressOfRawData;
  if (templateSize && !inside(tls.StartAddressOfRawData, templateSize))
    return fail("TLS template out of bounds");
  // With the template already inside the image, this keeps blockSize to at most 2 GiB.
  if (tls.SizeOfZeroFill > kMaxImageSize) return fail("bad TLS size");
  const uint64_t blockSize = templateSize + tls.SizeOfZeroFill;
  if (tls.AddressOfIndex && (!inside(tls.AddressOfIndex, sizeof(DWORD)) ||
                             !writableTarget(tls.AddressOfIndex - base, sizeof(DWORD))))
    return fail("TLS index slot out of bounds: not in a writable section");
  if (tls.AddressOfCallBacks) {
    // Checks every entry up to the null one, which lets callTls walk the list later without
    // bounds.
    for (uint64_t at = tls.AddressOfCallBacks;; at += sizeof(uint64_t)) {
      if (!inside(at, sizeof(uint64_t))) return fail("TLS callbacks out of bounds");
      uint64_t callback;
      memcpy(&callback, reinterpret_cast<const void*>(at), sizeof callback);
      if (callback == 0) break;
      if (!inside(callback, 1)) return fail("TLS callback outside the image");
    }
  }
  if (blockSize == 0) return {};  // callbacks only: no data to place
  // Implicit TLS: each thread's block must sit in the array that the
  // image's code reads, so it borrows the program's own (image_tls_win.h).
  DWORD index = 0;
  if (Error e = lendProgramTls(reinterpret_cast<const void*>(tls.StartAddressOfRawData),
                               templateSize, blockSize, &index))
    return fail(e.text());
  // Set as soon as the loan succeeds, since the destructor returns it on this flag even when a
  // later step fails.
  tlsLent_ = true;
  // The image's code reads its index here to find its block in the running thread's TLS array.
  if (tls.AddressOfIndex) memcpy(reinterpret_cast<void*>(tls.AddressOfIndex), &index, sizeof index);
  return {};
}

Error MappedImage::initSecurityCookie() {
  // The /GS cookie that guards the image's stack frames. The system loader
  // replaces the value that the linker wrote by a fresh one before the
  // image runs; an image that still has the linker's value would guard
  // every frame with a number anybody can read in the file.
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
  if (dir.Size == 0) return {};
  constexpr DWORD kCookieField = offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, SecurityCookie);
  if (!inImage(dir.VirtualAddress, sizeof(DWORD))) return fail("load configuration out of bounds");
  DWORD declared;
  memcpy(&declared, base_ + dir.VirtualAddress, sizeof declared);
  // The structure's first field is its own size, and older layouts end before SecurityCookie; the
  // field may be read only when the declared size reaches past it.
  if (declared < kCookieField + sizeof(ULONGLONG) || declared > dir.Size + 0x1000 ||
      !inImage(dir.VirtualAddress, declared))
    return {};  // too old a layout to name a cookie
  ULONGLONG cookieVa;
  memcpy(&cookieVa, base_ + dir.VirtualAddress + kCookieField, sizeof cookieVa);
  if (cookieVa == 0) return {};
  const uint64_t base = reinterpret_cast<uint64_t>(base_);
  // size_ covers at least the headers, so subtracting eight from it cannot go below zero.
  if (cookieVa < base || cookieVa - base > size_ - sizeof(ULONGLONG) ||
      !writableTarget(cookieVa - base, sizeof(ULONGLONG)))
    return fail("security cookie outside the image's writable sections");
  constexpr ULONGLONG kLinkerCookie = 0x00002B992DDFA232ull;
  ULONGLONG cookie;
  memcpy(&cookie, reinterpret_cast<const void*>(cookieVa), sizeof cookie);
  if (cookie != kLinkerCookie && cookie != 0) return {};  // the image chose its own
  for (;;) {
    // rand_s yields 32 bits a call, so two are joined: 0x12345678 and 0x9ABCDEF0 become
    // 0x56789ABCDEF0 after the mask. The draw repeats if it hits zero or the linker's value.
    unsigned int high = 0, low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) return fail("no random number for the cookie");
    // The top 16 bits stay clear, as the system leaves them on x64.
    cookie = ((ULONGLONG(high) << 32) | low) & 0x0000FFFFFFFFFFFFull;
    if (cookie != kLinkerCookie && cookie != 0) break;
  }
  // Written before any of the image's code runs: a function entered under the old value would fail
  // its check on return.
  memcpy(reinterpret_cast<void*>(cookieVa), &cookie, sizeof cookie);
  return {};
}

// Runs the image's TLS callbacks in table order, up to the null entry. attach, onThread and detach
// each call it before the entry point, with the same reason.
void MappedImage::callTls(DWORD reason) const {
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_TLS);
  if (dir.Size == 0) return;
  IMAGE_TLS_DIRECTORY64 tls;
  memcpy(&tls, base_ + dir.VirtualAddress, sizeof tls);
  if (!tls.AddressOfCallBacks) return;  // each entry was checked by setUpTls
  for (auto* cb = reinterpret_cast<const uint64_t*>(tls.AddressOfCallBacks); *cb; ++cb) {
    reinterpret_cast<PIMAGE_TLS_CALLBACK> (*cb)(base_, reason, nullptr);
  }
}

// attached_ is set only once DllMain has accepted, so a refused attach is not followed by a detach
// from the destructor. Thread notifications start after that, so the image hears of no thread
// before its process attach is complete.
Error MappedImage::attach() {
  callTls(DLL_PROCESS_ATTACH);
  const DWORD entry = headers_.OptionalHeader.AddressOfEntryPoint;
  // A DLL may have no entry point; its TLS callbacks have then been the whole attach.
  if (entry == 0) {
    attached_ = true;
    startThreadNotifications(this, &MappedImage::onThread);
    return {};
  }
  // Tested once here; onThread and detach call the same address without testing again.
  if (!inImage(entry, 1)) return fail("entry point outside the image");
  auto main = reinterpret_cast<EntryPoint>(base_ + entry);
  if (!main(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_ATTACH, nullptr))
    return fail("DllMain returned FALSE on DLL_PROCESS_ATTACH");
  attached_ = true;
  startThreadNotifications(this, &MappedImage::onThread);
  return {};
}

// self is the image that attach passed to startThreadNotifications. DllMain's result is ignored,
// as it has a meaning only for process attach.
void MappedImage::onThread(void* self, DWORD reason) {
  auto* image = static_cast<MappedImage*>(self);
  image->callTls(reason);
  if (const DWORD entry = image->headers_.OptionalHeader.AddressOfEntryPoint) {
    reinterpret_cast<EntryPoint>(image->base_ + entry)(reinterpret_cast<HINSTANCE>(image->base_),
                                                       reason, nullptr);
  }
}

// Clearing attached_ first makes a second call do nothing. Notifications stop before the detach
// calls, so that the image is not told of threads after it has cleaned up.
void MappedImage::detach() {
  if (!attached_) return;
  attached_ = false;
  stopThreadNotifications(this);
  callTls(DLL_PROCESS_DETACH);
  if (const DWORD entry = headers_.OptionalHeader.AddressOfEntryPoint) {
    reinterpret_cast<EntryPoint>(base_ + entry)(reinterpret_cast<HINSTANCE>(base_),
                                                DLL_PROCESS_DETACH, nullptr);
  }
}

// Also runs on a half-built image, so each release depends on what was set up. detach comes first
// because it runs the image's code, which needs its memory, unwind table, TLS and imported
// modules; the modules go last, in reverse order of loading.
MappedImage::~MappedImage() {
  detach();
  if (functionTable_) RtlDeleteFunctionTable(functionTable_);
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  if (tlsLent_) returnProgramTls();
  for (auto it = forwardModules_.rbegin(); it != forwardModules_.rend(); ++it) FreeLibrary(*it);
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) FreeLibrary(*it);
}

// Splits at the last dot, since a module name may hold dots itself: NTDLL.RtlAllocateHeap becomes
// NTDLL.dll and RtlAllocateHeap. Null when either side is empty or the target is not found.
void* MappedImage::resolveForwarder(const char* forwarder) const {
  const std::string text(forwarder);
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return nullptr;
  const std::string dll = text.substr(0, dot) + ".dll";
  const std::string function = text.substr(dot + 1);
  HMODULE module = loadImportedModule(dll.c_str());
  if (!module) return nullptr;
  FARPROC proc;
  if (function[0] == '#') {
    char* end = nullptr;
    const unsigned long ordinal = strtoul(function.c_str() + 1, &end, 10);
    // Characters after the digits refuse the text, as in #12x. So does a number above 0xffff,
    // because MAKEINTRESOURCEA keeps 16 bits and 65548 would silently become 12.
    proc = (*end || ordinal > 0xffff) ? nullptr : GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  } else {
    proc = GetProcAddress(module, function.c_str());
  }
  if (!proc) {
    FreeLibrary(module);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(forwardLock_);
  // The reference is kept until the destructor, or the returned address could outlive its module.
  // Each successful call adds an entry, matching its own load; the lock guards the list against
  // concurrent lookups.
  forwardModules_.push_back(module);
  return reinterpret_cast<void*>(proc);
}

// Three tables lead to the address: the name's position i selects ordinals[i], which indexes the
// functions. A name at position 3 with ordinals[3] equal to 7 is functions[7]. Names are compared
// exactly, case included, and in sequence, so their sorting does not matter.
void* MappedImage::exportAddress(const char* name) const {
  if (!name) return nullptr;
  const auto& dir = directory(&headers_, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.Size == 0 || !inImage(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return nullptr;
  IMAGE_EXPORT_DIRECTORY exports;
  memcpy(&exports, base_ + dir.VirtualAddress, sizeof exports);
  const uint64_t names = exports.NumberOfNames;
  // All three tables are checked whole here, so the loop indexes them without further tests on i.
  if (!inImage(exports.AddressOfNames, names * sizeof(DWORD)) ||
      !inImage(exports.AddressOfNameOrdinals, names * sizeof(WORD)) ||
      !inImage(exports.AddressOfFunctions, uint64_t{exports.NumberOfFunctions} * sizeof(DWORD)))
    return nullptr;
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base_ + exports.AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base_ + exports.AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base_ + exports.AddressOfFunctions);
  for (uint64_t i = 0; i < names; ++i) {
    const char* candidate = stringAt(nameRvas[i]);
    // An unreadable name is passed over and the search goes on.
    if (!candidate || strcmp(candidate, name) != 0) continue;
    if (ordinals[i] >= exports.NumberOfFunctions) return nullptr;
    const DWORD rva = functions[ordinals[i]];
    if (rva == 0) return nullptr;
    // An address inside the export directory is not code but the text of a forwarder to another
    // module.
    if (rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size) {
      const char* forwarder = stringAt(rva);
      return forwarder ? resolveForwarder(forwarder) : nullptr;
    }
    // The pointer is good only while this object lives, since the destructor frees the image.
    return inImage(rva, 1) ? base_ + rva : nullptr;
  }
  return nullptr;
}

}  // namespace mirovela
