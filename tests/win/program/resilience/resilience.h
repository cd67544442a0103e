// What the resilience tests share: each behaviour of the program when the
// browser misbehaves after start-up has a file of its own here
// (<behaviour>_test.cpp), built as a test program of its own and run as a
// CTest entry of its own (win.resilience_<behaviour>), so that the
// behaviours run side by side and a fault in one turns its own entry red.
// A new behaviour is one more file.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "program_harness.h"

namespace mirovela::test {

inline ProgramOptions withScript(std::vector<std::string> script) {
  ProgramOptions o;
  o.script = std::move(script);
  return o;
}

inline std::size_t countOf(const ProgramRun& run, const std::string& call) {
  return run.all(call).size();
}

// Position of the first trace line with this call after index from, or npos.
inline std::size_t indexOf(const std::vector<std::string>& calls, const std::string& call,
                           std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i] == call) return i;
  return std::string::npos;
}

// A row's name from a scenario word: "browser-exited" -> "browser_exited".
inline std::string rowName(std::string word) {
  std::replace(word.begin(), word.end(), '-', '_');
  return word;
}

}  // namespace mirovela::test
