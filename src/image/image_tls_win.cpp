#include "image/image_tls_win.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mirovela {
namespace {

// The room in the program's TLS template. The linker gathers the .tls$*
// sections of every object, in the order of their names, between the C
// runtime's .tls (its start marker, where the template begins) and .tls$ZZZ
// (its end marker), so this lies inside the template.
constexpr size_t kRoom = 256;
__attribute__((section(".tls$MIROVELA"), used, aligned(16))) unsigned char tlsRoom[kRoom];

struct ProgramTls {
  unsigned char* templateStart = nullptr;
  size_t templateSize = 0;
  size_t blockSize = 0;  // template and zero fill
  DWORD index = 0;
  bool known = false;
};

// The program's own TLS directory: the one of the module that holds the
// room (the program file, for the program and its tests alike).
ProgramTls findProgramTls() {
  ProgramTls tls;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(tlsRoom), &module))
    return tls;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_TLS) return tls;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (dir.Size < sizeof(IMAGE_TLS_DIRECTORY64)) return tls;
  const auto* d = reinterpret_cast<const IMAGE_TLS_DIRECTORY64*>(base + dir.VirtualAddress);
  const auto room = reinterpret_cast<std::uintptr_t>(tlsRoom);
  // The room must really lie in the template, or the loan would hand out
  // memory that the threads' blocks do not have.
  if (d->StartAddressOfRawData > room || d->EndAddressOfRawData < room + kRoom) return tls;
  tls.templateStart = reinterpret_cast<unsigned char*>(d->StartAddressOfRawData);
  tls.templateSize = d->EndAddressOfRawData - d->StartAddressOfRawData;
  tls.blockSize = tls.templateSize + d->SizeOfZeroFill;
  tls.index = *reinterpret_cast<const DWORD*>(d->AddressOfIndex);
  tls.known = true;
  return tls;
}

const ProgramTls& programTls() {
  static const ProgramTls tls = findProgramTls();
  return tls;
}

// The calling thread's block of the module with this TLS index, from the
// array that implicit-TLS code reads (gs:[0x58] on x64).
unsigned char* threadBlock(DWORD index) {
  // The very load that compiled implicit-TLS code starts with. (GCC 12
  // mistakes __readgsqword for an out-of-bounds read, hence the asm.)
  unsigned char** array;
  asm("movq %%gs:0x58, %0" : "=r"(array));
  return array ? array[index] : nullptr;
}

SRWLOCK loanLock = SRWLOCK_INIT;
bool lent = false;
std::vector<unsigned char> savedTemplate;

struct Listener {
  void* context;
  void (*notify)(void*, DWORD);
};
SRWLOCK listenerLock = SRWLOCK_INIT;
std::vector<Listener> listeners;

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
  AcquireSRWLockShared(&listenerLock);
  for (const Listener& l : listeners) l.notify(l.context, reason);
  ReleaseSRWLockShared(&listenerLock);
}

}  // namespace

// Among the C runtime's TLS callbacks (.CRT$XLA ... .CRT$XLZ), which the
// system calls for every thread that starts or ends.
extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK mirovelaImageThreadCallback = onThreadEvent;

size_t lendableTlsSize() {
  const ProgramTls& tls = programTls();
  return tls.known ? tls.blockSize : 0;
}

Expected<DWORD> lendProgramTls(const void* imageTemplate, size_t templateSize, size_t blockSize) {
  const ProgramTls& tls = programTls();
  if (!tls.known) return Error::make("the program has no thread-local storage to lend");
  if (templateSize > blockSize || blockSize > tls.blockSize) {
    return Error::make("the image needs " + std::to_string(blockSize) +
                       " bytes of thread-local storage, more than the " +
                       std::to_string(tls.blockSize) + " that the program can lend");
  }
  AcquireSRWLockExclusive(&loanLock);
  if (lent) {
    ReleaseSRWLockExclusive(&loanLock);
    return Error::make("the program's thread-local storage is lent to another image already");
  }
  lent = true;
  const size_t inTemplate = std::min(blockSize, tls.templateSize);
  savedTemplate.assign(tls.templateStart, tls.templateStart + inTemplate);
  auto fill = [&](unsigned char* block) {
    memcpy(block, imageTemplate, templateSize);
    memset(block + templateSize, 0, blockSize - templateSize);
  };
  // The template first, so that a thread starting meanwhile already gets
  // the image's values; the part past the template is zero fill anyway.
  memcpy(tls.templateStart, imageTemplate, std::min(templateSize, inTemplate));
  if (inTemplate > templateSize)
    memset(tls.templateStart + templateSize, 0, inTemplate - templateSize);
  if (unsigned char* mine = threadBlock(tls.index)) fill(mine);
  ReleaseSRWLockExclusive(&loanLock);
  return tls.index;
}

void returnProgramTls() {
  AcquireSRWLockExclusive(&loanLock);
  if (lent) {
    memcpy(programTls().templateStart, savedTemplate.data(), savedTemplate.size());
    savedTemplate.clear();
    lent = false;
  }
  ReleaseSRWLockExclusive(&loanLock);
}

void startThreadNotifications(void* context, void (*notify)(void*, DWORD)) {
  AcquireSRWLockExclusive(&listenerLock);
  listeners.push_back({context, notify});
  ReleaseSRWLockExclusive(&listenerLock);
}

void stopThreadNotifications(void* context) {
  AcquireSRWLockExclusive(&listenerLock);
  std::erase_if(listeners, [context](const Listener& l) { return l.context == context; });
  ReleaseSRWLockExclusive(&listenerLock);
}

}  // namespace mirovela
