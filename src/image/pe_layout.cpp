#include "image/pe_layout.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace mirovela::pe {

namespace {

// Bounds on counts that no real DLL comes near, so that a crafted one
// cannot make the check itself slow or large.
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxFunctions = 65536;  // per module, and exports
constexpr size_t kMaxCallbacks = 1024;
constexpr size_t kMaxNameLength = 4096;
// A relocation block covers one 4 KiB page: more entries than its bytes
// is nonsense.
constexpr uint32_t kMaxRelocationBlock = sizeof(BaseRelocationBlock) + 2 * 4096;

// The failures' texts are made here, out of line and only once a check has
// failed: the checks themselves pass a literal and at most a name or a
// number, so that no text is built while a check passes, on no loop turn.
[[gnu::cold, gnu::noinline]] Error fail(const char* text) { return Error::make(text); }
[[gnu::cold, gnu::noinline]] Error fail(const char* before, std::string_view name,
                                        const char* after) {
  std::string text(before);
  text.append(name).append(after);
  return Error::make(std::move(text));
}
[[gnu::cold, gnu::noinline]] Error fail(const char* before, uint64_t number, const char* after) {
  return fail(before, std::to_string(number), after);
}

// Rounds up to a multiple: 0x1234 with alignment 0x1000 gives 0x2000. Dividing instead of masking
// also copes with alignments that are not powers of two.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// The image as it will look once mapped and before relocation: the
// headers from the file's start, each section's file data at its address,
// zero everywhere else inside the image.
class View {
 public:
  // Holds a reference because the Layout is still empty at this point; View sees the sizes and
  // sections once headers() has filled them in.
  View(const unsigned char* data, const Layout& layout) : data_(data), layout_(layout) {}

  bool inImage(uint64_t rva, uint64_t length) const {
    // Subtracts instead of adding, so that a huge length cannot wrap around and pass. The first
    // test keeps the subtraction from going below zero.
    return rva <= layout_.imageSize && length <= layout_.imageSize - rva;
  }

  // Copies [rva, rva + length) of the image into out; false when it is not
  // all inside the image.
  bool read(uint64_t rva, void* out, size_t length) const {
    if (!inImage(rva, length)) return false;
    auto* to = static_cast<unsigned char*>(out);
    // Each pass handles one run with a single source. For 8 bytes at 0x11FC, in a section at
    // 0x1000 with 0x200 bytes of file data, the first pass copies 4 bytes up to 0x1200 and the
    // second writes 4 zeros. end is above rva in every branch, so the loop always advances.
    while (length) {
      uint64_t end = layout_.imageSize;
      const unsigned char* from = nullptr;
      if (rva < layout_.headerSize) {
        from = data_ + rva;
        end = layout_.headerSize;
      } else {
        for (const Section& s : layout_.sections) {  // ascending and apart
          // rva lies before this section and past the data of the earlier ones, so zeros run up to
          // where it starts. This relies on the ascending order that headers() enforces.
          if (rva < s.rva) {
            end = s.rva;
            break;
          }
          if (rva < uint64_t{s.rva} + s.fileSize) {
            // headers() has held fileOffset + fileSize to the file's size, so the copy stays
            // within data_.
            from = data_ + s.fileOffset + (rva - s.rva);
            end = uint64_t{s.rva} + s.fileSize;
            break;
          }
        }
      }
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, end - rva));
      if (from)
        memcpy(to, from, chunk);
      else
        memset(to, 0, chunk);
      to += chunk;
      rva += chunk;
      length -= chunk;
    }
    return true;
  }

  template <class T>
  bool read(uint64_t rva, T* out) const {
    return read(rva, out, sizeof *out);
  }

  // The NUL-terminated text at rva, when it ends inside the image and is
  // not absurdly long.
  bool string(uint64_t rva, std::string* out) const {
    out->clear();
    for (;;) {
      char c;
      // A name of 4096 characters is still accepted; a 4097th makes the next pass fail. On failure
      // out keeps the part read so far.
      if (!read(rva++, &c, 1) || out->size() > kMaxNameLength) return false;
      if (c == 0) return true;
      out->push_back(c);
    }
  }

 private:
  const unsigned char* data_;
  const Layout& layout_;
};

class Checker {
 public:
  // view_ refers to this object's own l_, so a copied Checker would have a View that looks at the
  // original's Layout.
  Checker(const unsigned char* data, size_t size) : data_(data), size_(size), view_(data, l_) {}

  Expected<Layout> run() {
    Error e = headers();
    if (!e) e = relocations();
    // Before delayImports(), since both append to l_.imports, where the ordinary modules come
    // first, and share its limit.
    if (!e) e = imports();
    if (!e) e = delayImports();
    if (!e) e = tls();
    if (!e) e = exceptions();
    if (!e) e = securityCookie();
    if (!e) e = exports();
    if (!e) e = entryPoint();
    if (e) return e;
    // l_ is a member and would be copied without the move. This empties it, so run() works once
    // per Checker.
    return std::move(l_);
  }

 private:
  // An index beyond the count the file declares yields size 0, which callers take as "not
  // present". headers() caps the count at 16, the length of the array.
  DataDirectory directory(int index) const {
    if (static_cast<uint32_t>(index) >= nt_.optional.numberOfRvaAndSizes) return {};
    return nt_.optional.directories[index];
  }
  bool writable(uint64_t rva, uint64_t length) const {
    const Section* s = l_.sectionOf(rva, length);
    return s && s->writable();
  }
  bool executable(uint64_t rva, uint64_t length) const {
    const Section* s = l_.sectionOf(rva, length);
    return s && s->executable();
  }
  // An address the file holds (TLS) as an RVA, when it lies inside the
  // image at the preferred base.
  bool rvaOf(uint64_t va, uint64_t length, uint32_t* rva) const {
    // The first test keeps the subtraction from wrapping. With a base of 0x180000000, the address
    // 0x180003010 becomes RVA 0x3010.
    if (va < l_.imageBase || !view_.inImage(va - l_.imageBase, length)) return false;
    *rva = static_cast<uint32_t>(va - l_.imageBase);
    return true;
  }

  Error headers();
  Error relocations();
  Error imports();
  Error delayImports();
  Error thunks(ImportedModule& module, uint32_t lookupRva, uint32_t addressRva);
  Error tls();
  Error exceptions();
  bool unwindDataFits(uint32_t rva) const;
  Error securityCookie();
  Error exports();
  Error entryPoint();

  const unsigned char* data_;
  size_t size_;
  NtHeaders64 nt_{};
  Layout l_;
  View view_;
};

Error Checker::headers() {
  if (!data_ || size_ < sizeof(DosHeader)) return fail("too small for a DOS header");
  DosHeader dos;
  memcpy(&dos, data_, sizeof dos);
  if (dos.magic != kDosSignature) return fail("no DOS signature");
  if (dos.ntHeadersOffset < 0) return fail("bad NT header offset");
  const uint64_t ntOffset = static_cast<uint64_t>(dos.ntHeadersOffset);
  if (ntOffset + sizeof(NtHeaders64) > size_) return fail("truncated NT headers");
  memcpy(&nt_, data_ + ntOffset, sizeof nt_);
  const OptionalHeader64& o = nt_.optional;
  if (nt_.signature != kNtSignature) return fail("no PE signature");
  if (nt_.file.machine != kMachineAmd64) return fail("not an x64 image");
  if (o.magic != kPe32PlusMagic) return fail("not a PE32+ image");
  if (!(nt_.file.characteristics & kFileDll)) return fail("not a DLL");
  if (!(nt_.file.characteristics & kFileExecutableImage)) return fail("not an executable image");
  if (nt_.file.sizeOfOptionalHeader < sizeof(OptionalHeader64))
    return fail("optional header too small");
  if (o.numberOfRvaAndSizes > 16) return fail("too many data directories");
  // The system refuses such an image; mapped at the rounded-down address
  // it would run unrelocated.
  if (o.imageBase % 0x10000 != 0) return fail("the preferred base is not a multiple of 64 KiB");

  const uint64_t imageSize = o.sizeOfImage;
  const uint64_t headerSize = o.sizeOfHeaders;
  if (imageSize == 0 || imageSize > kMaxImageSize) return fail("bad SizeOfImage");
  if (headerSize > size_ || headerSize > imageSize) return fail("headers out of bounds");
  l_.imageBase = o.imageBase;
  l_.imageSize = static_cast<uint32_t>(imageSize);
  l_.headerSize = static_cast<uint32_t>(headerSize);
  l_.ntHeadersOffset = static_cast<uint32_t>(ntOffset);
  l_.sectionAlignment = std::max<uint32_t>(o.sectionAlignment, 1);
  l_.entryPointRva = o.addressOfEntryPoint;
  const DataDirectory relocs = directory(kRelocationDirectory);
  l_.relocatable = !(nt_.file.characteristics & kFileRelocsStripped) && relocs.size != 0;

  const uint64_t table = ntOffset + kOptionalHeaderOffset + nt_.file.sizeOfOptionalHeader;
  const uint64_t count = nt_.file.numberOfSections;
  if (table + count * sizeof(SectionHeader) > headerSize)
    return fail("section table out of bounds");
  uint64_t previousEnd = 0;
  for (uint64_t i = 0; i < count; ++i) {
    SectionHeader h;
    memcpy(&h, data_ + table + i * sizeof h, sizeof h);
    // The system copies SizeOfRawData bytes, but never past VirtualSize.
    const uint64_t memory = h.virtualSize ? h.virtualSize : h.sizeOfRawData;
    const uint64_t copy =
        h.virtualSize ? std::min<uint64_t>(h.sizeOfRawData, h.virtualSize) : h.sizeOfRawData;
    if (copy && uint64_t{h.pointerToRawData} + copy > size_)
      return fail("section ", i, " data out of bounds");
    if (uint64_t{h.virtualAddress} + memory > imageSize)
      return fail("section ", i, " outside the image");
    if (h.virtualAddress < headerSize && memory) return fail("section overlaps the headers");
    // In ascending order and apart, as the system requires: each page then
    // has the protection of one section only.
    if (h.virtualAddress < previousEnd)
      return fail("section ", i, " overlaps or precedes the one before it");
    const uint64_t aligned = alignUp(memory, l_.sectionAlignment);
    previousEnd = uint64_t{h.virtualAddress} + aligned;
    Section s;
    s.rva = h.virtualAddress;
    s.size = static_cast<uint32_t>(memory);
    s.alignedSize =
        static_cast<uint32_t>(std::min<uint64_t>(aligned, imageSize - h.virtualAddress));
    s.fileOffset = h.pointerToRawData;
    s.fileSize = static_cast<uint32_t>(copy);
    s.characteristics = h.characteristics;
    l_.sections.push_back(s);
  }
  return {};
}

Error Checker::relocations() {
  const DataDirectory dir = directory(kRelocationDirectory);
  if (dir.size == 0) return {};
  if (!view_.inImage(dir.rva, dir.size)) return fail("relocations out of bounds");
  uint32_t offset = 0;
  while (dir.size - offset >= sizeof(BaseRelocationBlock)) {
    BaseRelocationBlock block;
    if (!view_.read(uint64_t{dir.rva} + offset, &block)) return fail("relocations out of bounds");
    if (block.sizeOfBlock < sizeof block || block.sizeOfBlock > dir.size - offset ||
        block.sizeOfBlock > kMaxRelocationBlock)
      return fail("bad relocation block");
    std::vector<uint16_t> entries((block.sizeOfBlock - sizeof block) / sizeof(uint16_t));
    if (!view_.read(uint64_t{dir.rva} + offset + sizeof block, entries.data(),
                    entries.size() * sizeof(uint16_t)))
      return fail("relocations out of bounds");
    for (uint16_t entry : entries) {
      const int type = entry >> 12;
      const uint64_t rva = uint64_t{block.pageRva} + (entry & 0xfff);
      if (type == 0) continue;                                                // ABSOLUTE: padding
      if (type != 10) return fail("unsupported relocation type ", type, "");  // DIR64
      // Relocations may patch read-only data (tables of addresses); they
      // are applied before the protections. Never the headers.
      if (!l_.sectionOf(rva, sizeof(uint64_t))) return fail("relocation outside the sections");
      l_.relocations.push_back(static_cast<uint32_t>(rva));
    }
    offset += block.sizeOfBlock;
  }
  return {};
}

// One import address table and the lookup table beside it.
Error Checker::thunks(ImportedModule& module, uint32_t lookupRva, uint32_t addressRva) {
  for (uint64_t i = 0;; ++i) {
    if (i >= kMaxFunctions) return fail("import table of ", module.dll, " too long");
    const uint64_t lookup = lookupRva + i * sizeof(uint64_t);
    const uint64_t slot = addressRva + i * sizeof(uint64_t);
    uint64_t thunk;
    // The address table may sit in read-only data, as Microsoft's linker
    // puts it; it is filled before the protections. Never the headers.
    if (!view_.read(lookup, &thunk) || !l_.sectionOf(slot, sizeof(uint64_t)))
      return fail("import table of ", module.dll, " out of bounds");
    if (thunk == 0) return {};
    ImportedFunction f;
    f.slotRva = static_cast<uint32_t>(slot);
    if (thunk >> 63) {
      f.byOrdinal = true;
      f.ordinal = static_cast<uint16_t>(thunk & 0xffff);
    } else {
      const uint64_t nameRva = (thunk & 0x7fffffff) + sizeof(uint16_t);  // after the hint
      if (!view_.string(nameRva, &f.name)) return fail("bad import name in ", module.dll, "");
    }
    module.functions.push_back(std::move(f));
  }
}

Error Checker::imports() {
  const DataDirectory dir = directory(kImportDirectory);
  if (dir.size == 0) return {};
  // The directory's size only tells whether there are imports. The list ends at a descriptor
  // without a name, and running off the image fails the read.
  for (uint64_t at = dir.rva;; at += sizeof(ImportDescriptor)) {
    ImportDescriptor d;
    if (!view_.read(at, &d)) return fail("import directory out of bounds");
    if (d.name == 0) return {};
    if (l_.imports.size() >= kMaxModules) return fail("too many imported modules");
    ImportedModule module;
    if (!view_.string(d.name, &module.dll) || module.dll.empty())
      return fail("bad import module name");
    // Without a separate lookup table, the address table's initial contents name the functions,
    // and the same entries are later the slots to fill.
    const uint32_t lookup = d.originalFirstThunk ? d.originalFirstThunk : d.firstThunk;
    if (Error e = thunks(module, lookup, d.firstThunk)) return e;
    l_.imports.push_back(std::move(module));
  }
}

Error Checker::delayImports() {
  const DataDirectory dir = directory(kDelayImportDirectory);
  if (dir.size == 0) return {};
  if (!view_.inImage(dir.rva, dir.size)) return fail("delay-load directory out of bounds");
  // Ends at a null descriptor or at the end of the directory, whichever
  // comes first.
  const uint64_t end = uint64_t{dir.rva} + dir.size;
  for (uint64_t at = dir.rva; at + sizeof(DelayLoadDescriptor) <= end;
       at += sizeof(DelayLoadDescriptor)) {
    DelayLoadDescriptor d;
    if (!view_.read(at, &d)) return fail("delay-load directory out of bounds");
    if (d.dllNameRva == 0) return {};
    // With bit 0 clear the fields are not RVAs, and everything below would misread them.
    if (!(d.attributes & 1)) return fail("old-style delay-load imports");
    if (l_.imports.size() >= kMaxModules) return fail("too many imported modules");
    ImportedModule module;
    if (!view_.string(d.dllNameRva, &module.dll) || module.dll.empty())
      return fail("bad delay-load module name");
    if (d.moduleHandleRva) {
      if (!writable(d.moduleHandleRva, sizeof(uint64_t)))
        return fail("bad delay-load handle slot: not in a writable section");
      module.handleSlotRva = d.moduleHandleRva;
    }
    if (Error e = thunks(module, d.importNameTableRva, d.importAddressTableRva)) return e;
    l_.imports.push_back(std::move(module));
  }
  return {};
}

Error Checker::tls() {
  const DataDirectory dir = directory(kTlsDirectory);
  if (dir.size == 0) return {};
  TlsDirectory64 t;
  if (!view_.read(dir.rva, &t)) return fail("TLS directory out of bounds");
  Tls& tls = l_.tls;
  tls.present = true;
  if (t.endAddressOfRawData < t.startAddressOfRawData) return fail("bad TLS template");
  // The fields are addresses for the preferred base, and View shows the image before relocation,
  // so rvaOf() can convert them directly.
  tls.templateSize = t.endAddressOfRawData - t.startAddressOfRawData;
  if (tls.templateSize && !rvaOf(t.startAddressOfRawData, tls.templateSize, &tls.templateRva))
    return fail("TLS template out of bounds");
  // Added only after the template has been held to the image, so the sum cannot wrap. An empty
  // template skips that test and leaves templateRva 0.
  tls.blockSize = tls.templateSize + t.sizeOfZeroFill;
  if (t.addressOfIndex) {
    if (!rvaOf(t.addressOfIndex, sizeof(uint32_t), &tls.indexSlotRva) ||
        !writable(tls.indexSlotRva, sizeof(uint32_t)))
      return fail("TLS index slot out of bounds: not in a writable section");
  }
  if (t.addressOfCallBacks) {
    uint32_t at;
    if (!rvaOf(t.addressOfCallBacks, sizeof(uint64_t), &at))
      return fail("TLS callbacks out of bounds");
    for (;; at += sizeof(uint64_t)) {
      uint64_t callback;
      if (!view_.read(at, &callback)) return fail("TLS callbacks out of bounds");
      if (callback == 0) break;
      if (tls.callbackRvas.size() >= kMaxCallbacks) return fail("too many TLS callbacks");
      uint32_t rva;
      if (!rvaOf(callback, 1, &rva) || !executable(rva, 1))
        return fail("TLS callback outside the image's code");
      tls.callbackRvas.push_back(rva);
    }
  }
  return {};
}

Error Checker::exceptions() {
  const DataDirectory dir = directory(kExceptionDirectory);
  if (dir.size == 0) return {};
  const uint32_t count = dir.size / sizeof(RuntimeFunction);
  if (!view_.inImage(dir.rva, uint64_t{count} * sizeof(RuntimeFunction)))
    return fail("exception table out of bounds");
  // The system unwinds through these entries on every exception, reading
  // them where nothing may fault: the table and each entry's unwind data
  // (its header, its codes, and the handler or the chained entry after
  // them) lie in readable sections, and each entry covers code of the
  // image, in ascending order.
  const Section* table = l_.sectionOf(dir.rva, uint64_t{count} * sizeof(RuntimeFunction));
  if (!table || !table->readable()) return fail("exception table outside the readable sections");
  uint32_t previousEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    RuntimeFunction f;
    if (!view_.read(uint64_t{dir.rva} + uint64_t{i} * sizeof f, &f))
      return fail("exception table out of bounds");
    const Section* code = l_.sectionOf(f.beginAddress, 1);
    if (f.endAddress <= f.beginAddress || f.beginAddress < previousEnd || !code ||
        !code->executable() || f.endAddress > uint64_t{code->rva} + code->size ||
        !unwindDataFits(f.unwindData & ~uint32_t{1}))
      return fail("exception table entry ", i, " does not fit the image");
    previousEnd = f.endAddress;
  }
  l_.exceptionTableRva = dir.rva;
  l_.exceptionCount = count;
  return {};
}

bool Checker::unwindDataFits(uint32_t rva) const {
  uint8_t header[4];
  if (!view_.read(rva, header, sizeof header)) return false;
  // The low three bits are the version, the upper five the flags: 0x09 is version 1 with an
  // exception handler.
  const unsigned version = header[0] & 7, flags = header[0] >> 3;
  if (version != 1 && version != 2) return false;
  constexpr unsigned kHandler = 1 | 2, kChained = 4;  // exception or termination handler
  // header[2] counts two-byte codes: 3 codes are padded to 4 and take 8 bytes.
  const uint64_t codes = (uint64_t{header[2]} + 1) / 2 * 2 * sizeof(uint16_t);  // an even count
  // A chained entry takes the place of a handler, so its flag is tested first.
  const uint64_t tail = (flags & kChained) ? sizeof(RuntimeFunction) : (flags & kHandler) ? 4 : 0;
  const Section* s = l_.sectionOf(rva, sizeof header + codes + tail);
  if (!s || !s->readable()) return false;
  if ((flags & kChained) || !(flags & kHandler)) return true;
  uint32_t handler;
  return view_.read(uint64_t{rva} + sizeof header + codes, &handler) && executable(handler, 1);
}

Error Checker::securityCookie() {
  const DataDirectory dir = directory(kLoadConfigDirectory);
  if (dir.size == 0) return {};
  uint32_t declared;
  if (!view_.read(dir.rva, &declared)) return fail("load configuration out of bounds");
  // The structure's own size field has to reach past the cookie field, to at least 0x58 + 8 = 0x60
  // bytes.
  if (declared < kLoadConfigCookieOffset + sizeof(uint64_t) || declared > dir.size + 0x1000 ||
      !view_.inImage(dir.rva, declared))
    return {};  // too old a layout to name a cookie
  uint64_t cookieVa;
  if (!view_.read(uint64_t{dir.rva} + kLoadConfigCookieOffset, &cookieVa))
    return fail("load configuration out of bounds");
  if (cookieVa == 0) return {};
  uint32_t rva;
  if (!rvaOf(cookieVa, sizeof(uint64_t), &rva) || !writable(rva, sizeof(uint64_t)))
    return fail("security cookie outside the image's writable sections");
  l_.securityCookieRva = rva;
  return {};
}

Error Checker::exports() {
  const DataDirectory dir = directory(kExportDirectory);
  if (dir.size == 0) return {};
  ExportDirectory e;
  if (!view_.read(dir.rva, &e)) return fail("export directory out of bounds");
  if (e.numberOfNames > kMaxFunctions || e.numberOfFunctions > kMaxFunctions)
    return fail("export directory too large");
  std::vector<uint32_t> names(e.numberOfNames), functions(e.numberOfFunctions);
  std::vector<uint16_t> ordinals(e.numberOfNames);
  if (!view_.read(e.addressOfNames, names.data(), names.size() * sizeof(uint32_t)) ||
      !view_.read(e.addressOfNameOrdinals, ordinals.data(), ordinals.size() * sizeof(uint16_t)) ||
      !view_.read(e.addressOfFunctions, functions.data(), functions.size() * sizeof(uint32_t)))
    return fail("export tables out of bounds");
  for (size_t i = 0; i < names.size(); ++i) {
    Export x;
    // An entry that names nothing usable is no export: looking it up
    // finds nothing, as with the system's loader.
    if (!view_.string(names[i], &x.name) || ordinals[i] >= functions.size()) continue;
    const uint32_t rva = functions[ordinals[i]];
    if (rva == 0) continue;
    if (rva >= dir.rva && rva - dir.rva < dir.size) {
      // A forwarder names "module.function"; an empty text, or one without
      // the dot, forwards nowhere and would read as an export at no address.
      if (!view_.string(rva, &x.forwarder) || x.forwarder.find('.') == std::string::npos) continue;
    } else {
      if (!l_.sectionOf(rva, 1)) continue;
      x.rva = rva;
    }
    l_.exports.push_back(std::move(x));
  }
  return {};
}

Error Checker::entryPoint() {
  if (l_.entryPointRva && !executable(l_.entryPointRva, 1))
    return fail("entry point outside the image's code");
  return {};
}

}  // namespace

// Goes by size, not alignedSize, so padding does not count: a section at 0x1000 of size 0x500
// holds 8 bytes at 0x14F8 but not at 0x14FC. The pointer is into sections and lasts only until
// that vector changes.
const Section* Layout::sectionOf(uint64_t rva, uint64_t length) const {
  for (const Section& s : sections) {
    const uint64_t start = s.rva, end = start + s.size;
    if (rva >= start && rva <= end && length <= end - rva) return &s;
  }
  return nullptr;
}

// The Layout holds offsets and its own strings, no pointers into data.
Expected<Layout> checkImage(const void* data, size_t size) {
  return Checker(static_cast<const unsigned char*>(data), size).run();
}

}  // namespace mirovela::pe
