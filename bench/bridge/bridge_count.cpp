// Runs the benchmark's two workloads a fixed number of times, for an
// instruction count that does not depend on the machine's load:
//
//   valgrind --tool=callgrind bridge_count path 10000
//   valgrind --tool=callgrind bridge_count parse 10000
//   valgrind --tool=callgrind bridge_count accept 10000
//
// Dividing the totals by the count gives instructions per record.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bridge_fixture.h"

int main(int argc, char** argv) {
  using namespace mirovela::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bridge_count path|parse|accept COUNT\n");
    return 2;
  }
  std::string_view which = argv[1];
  long count = std::strtol(argv[2], nullptr, 10);
  if (which == "path") {
    PathFixture f;
    for (long i = 0; i < count; ++i) f.once(kRecord);
    if (f.lastScript != kExpectedScript) {
      std::fprintf(stderr, "unexpected reply script: %s\n", f.lastScript.c_str());
      return 1;
    }
  } else if (which == "parse") {
    std::size_t size = 0;
    for (long i = 0; i < count; ++i) size += parseOnce(kRecord).size();
    if (size != static_cast<std::size_t>(3 * count)) return 1;
  } else if (which == "accept") {
    long accepted = 0;
    for (long i = 0; i < count; ++i) accepted += nlohmann::json::accept(kRecord);
    if (accepted != count) return 1;
  } else {
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
  }
  return 0;
}
