// Prints the page scripts that the program registers, as one JSON object,
// so the page tests run exactly the program's texts:
//   script_dump HOME_DOMAIN NAME...
//   {"transport": ..., "stubs": {NAME: ...}, "routing": ...}
#include <iostream>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "main/shell.h"

int main(int argc, char** argv) {
  nlohmann::json out;
  out["transport"] = std::string(mirovela::transportScript());
  out["stubs"] = nlohmann::json::object();
  for (int i = 2; i < argc; ++i) out["stubs"][argv[i]] = mirovela::bindingStub(argv[i]);
  out["routing"] = mirovela::routingScript(argc > 1 ? argv[1] : "mirovela.fr");
  std::cout << out.dump() << "\n";
  return 0;
}
