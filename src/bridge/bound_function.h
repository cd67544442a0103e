// PLACEHOLDER: the bridge work replaces this file with the full typed
// binding machinery. The public surface below is fixed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace mirovela {

class BoundFunction {
 public:
  struct Result {
    std::optional<std::string> valueJson;  // absent: no value, encodes as null
    Error error;
  };

  // Accepts any value; bind refuses what cannot be called (bindError).
  template <class F>
  BoundFunction(F&& f) {  // NOLINT(google-explicit-constructor)
    call_ = [fn = std::function<Error(std::string)>(std::forward<F>(f))](
                const std::vector<nlohmann::json>& params) -> Result {
      if (params.size() != 1) return {std::nullopt, Error::make("function arguments mismatch")};
      std::string s = params[0].is_null() ? std::string() : params[0].get<std::string>();
      return {std::nullopt, fn(s)};
    };
  }

  Error bindError() const { return {}; }
  Result call(const std::vector<nlohmann::json>& params) const { return call_(params); }

 private:
  std::function<Result(const std::vector<nlohmann::json>&)> call_;
};

}  // namespace mirovela
