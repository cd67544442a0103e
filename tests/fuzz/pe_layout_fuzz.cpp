// Fuzzes the check that decides whether a DLL image may be mapped from
// memory (src/image/pe_layout.h): file bytes in, a refusal or a layout out.
//
// Beyond not crashing, hanging or reading outside the input, every layout
// the check accepts must hold what the mapper relies on when it writes and
// calls into the image: each range it names lies inside the image (and
// each section's file data inside the file), the sections are in ascending
// order and apart and past the headers, every slot that gets written lies
// inside one section (a writable one for the delay-load handles, the TLS
// index and the cookie), and what gets called lies in executable code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/pe_layout.h"

namespace {

using namespace mirovela::pe;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pe_layout_fuzz: %s\n", what);
    std::abort();
  }
}

// Written out again rather than taken from the check, so that a slip in
// its own helper does not hide here.
const Section* holding(const Layout& l, uint64_t rva, uint64_t length) {
  for (const Section& s : l.sections)
    if (rva >= s.rva && rva + length <= uint64_t{s.rva} + s.size) return &s;
  return nullptr;
}
bool inSection(const Layout& l, uint64_t rva, uint64_t length) {
  return holding(l, rva, length) != nullptr;
}
bool inWritable(const Layout& l, uint64_t rva, uint64_t length) {
  const Section* s = holding(l, rva, length);
  return s && (s->characteristics & kSectionWrite);
}
bool inCode(const Layout& l, uint64_t rva) {
  const Section* s = holding(l, rva, 1);
  return s && (s->characteristics & kSectionExecute);
}

void checkLayout(const Layout& l, size_t fileSize) {
  check(l.imageBase % 0x10000 == 0, "the preferred base is not a multiple of 64 KiB");
  check(l.imageSize > 0 && l.imageSize <= kMaxImageSize, "SizeOfImage is out of range");
  check(l.headerSize <= l.imageSize && l.headerSize <= fileSize, "the headers overrun");
  uint64_t previousEnd = l.headerSize;
  for (const Section& s : l.sections) {
    if (s.size == 0) continue;
    check(s.rva >= previousEnd, "sections overlap, precede one another or the headers");
    check(uint64_t{s.rva} + s.size <= l.imageSize, "a section lies outside the image");
    check(s.alignedSize >= s.size && uint64_t{s.rva} + s.alignedSize <= l.imageSize,
          "a section's aligned extent lies outside the image");
    check(s.fileSize <= s.size, "a section copies more than it holds");
    check(uint64_t{s.fileOffset} + s.fileSize <= fileSize || s.fileSize == 0,
          "a section's file data lies outside the file");
    previousEnd = uint64_t{s.rva} + s.alignedSize;
  }
  for (uint32_t rva : l.relocations)
    check(inSection(l, rva, 8), "a relocation patches bytes outside one section");
  for (const ImportedModule& m : l.imports) {
    check(!m.dll.empty(), "an imported module has no name");
    check(!m.handleSlotRva || inWritable(l, m.handleSlotRva, 8),
          "a delay-load handle slot is not in a writable section");
    for (const ImportedFunction& f : m.functions)
      check(inSection(l, f.slotRva, 8), "an import slot lies outside one section");
  }
  if (l.tls.present) {
    check(l.tls.blockSize >= l.tls.templateSize, "the TLS block is smaller than its template");
    check(!l.tls.templateSize || uint64_t{l.tls.templateRva} + l.tls.templateSize <= l.imageSize,
          "the TLS template lies outside the image");
    check(!l.tls.indexSlotRva || inWritable(l, l.tls.indexSlotRva, 4),
          "the TLS index slot is not in a writable section");
    for (uint32_t rva : l.tls.callbackRvas) check(inCode(l, rva), "a TLS callback is not code");
  } else {
    check(l.tls.callbackRvas.empty() && l.tls.blockSize == 0, "TLS without a directory");
  }
  check(!l.entryPointRva || inCode(l, l.entryPointRva), "the entry point is not code");
  check(!l.securityCookieRva || inWritable(l, l.securityCookieRva, 8),
        "the security cookie is not in a writable section");
  check(uint64_t{l.exceptionTableRva} + uint64_t{l.exceptionCount} * sizeof(RuntimeFunction) <=
            l.imageSize,
        "the exception table lies outside the image");
  for (const Export& x : l.exports)
    check(!x.forwarder.empty() || inSection(l, x.rva, 1), "an export lies outside the sections");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirovela::Expected<Layout> layout = checkImage(data, size);
  if (!layout) {
    check(!layout.error().text().empty(), "an image is refused without a reason");
    return 0;
  }
  checkLayout(*layout, size);
  return 0;
}
