// rand_s, for the security cookie, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>

#include "image/pe_image_win.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system_win.h"
#include "image/image_tls_win.h"

namespace mirovela {

namespace {

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);

// The failures' texts are made here, out of line and only once a step has
// failed.
[[gnu::cold, gnu::noinline]] Error fail(std::string_view what, std::string_view name = {},
                                        std::string_view after = {}) {
  std::string text("mapping the image: ");
  text.append(what).append(name).append(after);
  return Error::make(std::move(text));
}
// "<what><name>: " and the system's text for code.
[[gnu::cold, gnu::noinline]] Error failSystem(std::string_view what, std::string_view name,
                                              DWORD code) {
  return fail(what, name, ": " + systemErrorText(code));
}
[[gnu::cold, gnu::noinline]] Error failMissing(const pe::ImportedModule& m,
                                               const pe::ImportedFunction& f) {
  return fail(m.dll, " has no ", f.byOrdinal ? "#" + std::to_string(f.ordinal) : f.name);
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// The system's own folders and the program's: where the mapped image's
// imports are looked for, as for any DLL the program loads by name. Never
// the current directory or PATH, where a planted DLL would run inside us.
HMODULE loadImportedModule(const char* name) {
  return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

Expected<std::unique_ptr<MappedImage>> MappedImage::map(const void* data, size_t size) {
  Expected<pe::Layout> layout = pe::checkImage(data, size);
  if (!layout) return fail(layout.error().text());
  std::unique_ptr<MappedImage> image(new MappedImage());
  image->layout_ = std::move(layout).value();
  Error e = image->load(static_cast<const unsigned char*>(data));
  if (!e) e = image->relocate();
  if (!e) e = image->resolveImports();
  if (!e) e = image->setUpTls();  // writes the TLS index while all is writable
  if (!e) e = image->initSecurityCookie();
  if (!e) e = image->protect();
  if (!e) e = image->registerExceptionTable();
  if (!e) e = image->attach();
  if (e) return e;  // the destructor releases whatever was set up
  return image;
}

Error MappedImage::load(const unsigned char* data) {
  const pe::Layout& l = layout_;
  void* memory = VirtualAlloc(reinterpret_cast<void*>(l.imageBase), l.imageSize,
                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!memory) {
    if (!l.relocatable) return fail("the preferred base is taken and the image has no relocations");
    memory = VirtualAlloc(nullptr, l.imageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory) return failSystem("cannot allocate memory", {}, GetLastError());
  }
  base_ = static_cast<unsigned char*>(memory);
  size_ = l.imageSize;
  // Anywhere but the preferred base, the code is right only once relocated.
  if (reinterpret_cast<uint64_t>(base_) != l.imageBase && !l.relocatable)
    return fail("the image cannot be moved from its preferred base: it has no relocations");
  // Fresh pages are zero, which is the zero-fill of every section's tail.
  memcpy(base_, data, l.headerSize);
  for (const pe::Section& sec : l.sections) {
    if (sec.fileSize) memcpy(base_ + sec.rva, data + sec.fileOffset, sec.fileSize);
  }
  return {};
}

Error MappedImage::relocate() {
  const uint64_t delta = reinterpret_cast<uint64_t>(base_) - layout_.imageBase;
  if (delta != 0) {
    for (uint32_t rva : layout_.relocations) {
      uint64_t value;
      memcpy(&value, base_ + rva, sizeof value);
      value += delta;
      memcpy(base_ + rva, &value, sizeof value);
    }
  }
  // What the image reads back as its own base, as the system loader does.
  const uint64_t base = reinterpret_cast<uint64_t>(base_);
  memcpy(base_ + layout_.ntHeadersOffset + pe::kImageBaseOffset, &base, sizeof base);
  return {};
}

Error MappedImage::resolveImports() {
  // Delay-loaded modules are simply loaded now, with the others: the thunks
  // that would load them on first call are bypassed once the address table
  // is filled.
  for (const pe::ImportedModule& m : layout_.imports) {
    HMODULE module = loadImportedModule(m.dll.c_str());
    if (!module) return failSystem("cannot load ", m.dll, GetLastError());
    modules_.push_back(module);
    if (m.handleSlotRva) memcpy(base_ + m.handleSlotRva, &module, sizeof module);
    for (const pe::ImportedFunction& f : m.functions) {
      const FARPROC proc = f.byOrdinal ? GetProcAddress(module, MAKEINTRESOURCEA(f.ordinal))
                                       : GetProcAddress(module, f.name.c_str());
      if (!proc) return failMissing(m, f);
      memcpy(base_ + f.slotRva, &proc, sizeof proc);
    }
  }
  return {};
}

Error MappedImage::protect() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint64_t page = info.dwPageSize;
  const size_t pages = static_cast<size_t>(alignUp(size_, page) / page);
  enum : unsigned { kRead = 1, kWrite = 2, kExecute = 4 };
  std::vector<unsigned> flags(pages, 0);
  auto mark = [&](uint64_t from, uint64_t length, unsigned f) {
    if (length == 0) return;
    const uint64_t last = std::min<uint64_t>((from + length - 1) / page, pages - 1);
    for (uint64_t p = from / page; p <= last; ++p) flags[p] |= f;
  };
  mark(0, layout_.headerSize, kRead);
  // Discardable sections keep their pages, as with the system's loader:
  // it discards nothing of a DLL, and the directories such a section may
  // hold (exceptions, exports) are read for as long as the image lives.
  for (const pe::Section& sec : layout_.sections) {
    unsigned f = 0;
    if (sec.readable()) f |= kRead;
    if (sec.writable()) f |= kWrite;
    if (sec.executable()) f |= kExecute;
    mark(sec.rva, sec.alignedSize, f);
  }
  auto protectionOf = [](unsigned f) -> DWORD {
    const bool w = f & kWrite, x = f & kExecute, r = f & kRead;
    if (x) return w ? PAGE_EXECUTE_READWRITE : (r ? PAGE_EXECUTE_READ : PAGE_EXECUTE);
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
  };
  size_t p = 0;
  while (p < pages) {
    const DWORD protection = protectionOf(flags[p]);
    size_t end = p + 1;
    while (end < pages && protectionOf(flags[end]) == protection) ++end;
    DWORD old;
    if (!VirtualProtect(base_ + p * page, (end - p) * page, protection, &old))
      return failSystem("cannot protect", {}, GetLastError());
    p = end;
  }
  FlushInstructionCache(GetCurrentProcess(), base_, size_);
  return {};
}

Error MappedImage::registerExceptionTable() {
  if (layout_.exceptionCount == 0) return {};
  auto* table = reinterpret_cast<RUNTIME_FUNCTION*>(base_ + layout_.exceptionTableRva);
  if (!RtlAddFunctionTable(table, layout_.exceptionCount, reinterpret_cast<DWORD64>(base_)))
    return fail("cannot register the exception table");
  functionTable_ = table;
  return {};
}

Error MappedImage::setUpTls() {
  const pe::Tls& tls = layout_.tls;
  if (!tls.present || tls.blockSize == 0) return {};  // callbacks only: no data to place
  // Implicit TLS: each thread's block must sit in the array that the
  // image's code reads, so it borrows the program's own (image_tls_win.h).
  // The template is the relocated one, as the system copies it.
  Expected<DWORD> index = lendProgramTls(base_ + tls.templateRva, tls.templateSize, tls.blockSize);
  if (!index) return fail(index.error().text());
  tlsLent_ = true;
  if (tls.indexSlotRva) memcpy(base_ + tls.indexSlotRva, &*index, sizeof(DWORD));
  return {};
}

Error MappedImage::initSecurityCookie() {
  // The /GS cookie that guards the image's stack frames. The system loader
  // replaces the value that the linker wrote by a fresh one before the
  // image runs; an image that still has the linker's value would guard
  // every frame with a number anybody can read in the file.
  if (!layout_.securityCookieRva) return {};
  unsigned char* slot = base_ + layout_.securityCookieRva;
  ULONGLONG cookie;
  memcpy(&cookie, slot, sizeof cookie);
  if (cookie != pe::kLinkerSecurityCookie && cookie != 0) return {};  // the image chose its own
  for (;;) {
    unsigned int high = 0, low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) return fail("no random number for the cookie");
    // The top 16 bits stay clear, as the system leaves them on x64.
    cookie = ((ULONGLONG(high) << 32) | low) & 0x0000FFFFFFFFFFFFull;
    if (cookie != pe::kLinkerSecurityCookie && cookie != 0) break;
  }
  memcpy(slot, &cookie, sizeof cookie);
  return {};
}

void MappedImage::callTls(DWORD reason) const {
  // The callbacks the check found, wherever the image moved them since.
  for (uint32_t rva : layout_.tls.callbackRvas)
    reinterpret_cast<PIMAGE_TLS_CALLBACK>(base_ + rva)(base_, reason, nullptr);
}

void MappedImage::callEntry(DWORD reason) const {
  if (!layout_.entryPointRva) return;
  reinterpret_cast<EntryPoint>(base_ + layout_.entryPointRva)(reinterpret_cast<HINSTANCE>(base_),
                                                              reason, nullptr);
}

Error MappedImage::attach() {
  callTls(DLL_PROCESS_ATTACH);
  if (layout_.entryPointRva) {
    auto main = reinterpret_cast<EntryPoint>(base_ + layout_.entryPointRva);
    if (!main(reinterpret_cast<HINSTANCE>(base_), DLL_PROCESS_ATTACH, nullptr)) {
      // As the system does, the image hears of its detach at once, so that
      // nothing it set up on attach (a handler, a thread) outlives it.
      callTls(DLL_PROCESS_DETACH);
      callEntry(DLL_PROCESS_DETACH);
      return fail("DllMain returned FALSE on DLL_PROCESS_ATTACH");
    }
  }
  attached_ = true;
  startThreadNotifications(this, &MappedImage::onThread);
  return {};
}

void MappedImage::onThread(void* self, DWORD reason) {
  auto* image = static_cast<MappedImage*>(self);
  image->callTls(reason);
  image->callEntry(reason);
}

void MappedImage::detach() {
  if (!attached_) return;
  attached_ = false;
  stopThreadNotifications(this);
  callTls(DLL_PROCESS_DETACH);
  callEntry(DLL_PROCESS_DETACH);
}

MappedImage::~MappedImage() {
  detach();
  if (functionTable_) RtlDeleteFunctionTable(functionTable_);
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  if (tlsLent_) returnProgramTls();
  for (auto it = forwardModules_.rbegin(); it != forwardModules_.rend(); ++it) FreeLibrary(*it);
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) FreeLibrary(*it);
}

void* MappedImage::resolveForwarder(const std::string& text) const {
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
    proc = (*end || ordinal > 0xffff) ? nullptr : GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  } else {
    proc = GetProcAddress(module, function.c_str());
  }
  if (!proc) {
    FreeLibrary(module);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(forwardLock_);
  forwardModules_.push_back(module);
  return reinterpret_cast<void*>(proc);
}

void* MappedImage::exportAddress(const char* name) const {
  if (!name) return nullptr;
  // From the exports as checked: the image's own copy of its export
  // directory is its to change.
  for (const pe::Export& x : layout_.exports) {
    if (x.name != name) continue;
    return x.forwarder.empty() ? base_ + x.rva : resolveForwarder(x.forwarder);
  }
  return nullptr;
}

}  // namespace mirovela
