// Writes crafted variants of a DLL image for the mapper's fuzz seeds, the
// same images the mapper's own tests refuse or map:
//   discardable-pdata.dll   the exception table's section marked discardable
//   discardable-edata.dll   the export directory's section marked discardable
//   unaligned-stripped.dll  a preferred base 4 KiB past a multiple of 64 KiB,
//                           relocations stripped, no TLS directory
//
//   pe_seed_craft IMAGE.dll OUT-FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "image/pe_layout.h"

namespace {

using namespace mirovela::pe;

struct Image {
  std::string bytes;
  NtHeaders64* nt() {
    DosHeader dos;
    memcpy(&dos, bytes.data(), sizeof dos);
    return reinterpret_cast<NtHeaders64*>(bytes.data() + dos.ntHeadersOffset);
  }
  SectionHeader* sections() {
    return reinterpret_cast<SectionHeader*>(reinterpret_cast<char*>(nt()) + kOptionalHeaderOffset +
                                            nt()->file.sizeOfOptionalHeader);
  }
  // The section that holds a directory, or null.
  SectionHeader* holding(int directory) {
    const DataDirectory d = nt()->optional.directories[directory];
    for (int i = 0; i < nt()->file.numberOfSections; ++i) {
      SectionHeader& s = sections()[i];
      if (d.size && d.rva >= s.virtualAddress && d.rva < s.virtualAddress + s.virtualSize)
        return &s;
    }
    return nullptr;
  }
};

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pe_seed_craft IMAGE.dll OUT-FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!checkImage(original.data(), original.size())) {
    std::fprintf(stderr, "pe_seed_craft: %s is not an image the mapper takes\n", argv[1]);
    return 1;
  }
  const std::string out = argv[2];
  int status = 0;
  auto craft = [&](const char* name, int directory) {
    Image image{original};
    SectionHeader* s = image.holding(directory);
    if (!s) {
      std::fprintf(stderr, "pe_seed_craft: %s has no section for %s\n", argv[1], name);
      status = 1;
      return;
    }
    s->characteristics |= kSectionDiscardable;
    if (!write(out + "/" + name, image.bytes)) status = 1;
  };
  craft("discardable-pdata.dll", kExceptionDirectory);
  craft("discardable-edata.dll", kExportDirectory);
  Image image{original};
  image.nt()->optional.imageBase += 0x1000;
  image.nt()->file.characteristics |= kFileRelocsStripped;
  image.nt()->optional.directories[kRelocationDirectory] = {};
  // The TLS directory holds addresses that the shift would move out of
  // place; without it, the base is the one thing wrong with the image.
  image.nt()->optional.directories[kTlsDirectory] = {};
  if (!write(out + "/unaligned-stripped.dll", image.bytes)) status = 1;
  return status;
}
