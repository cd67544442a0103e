// The non-template pieces of BoundFunction's reader and writer: the error
// texts a page sees when its arguments do not fit, and the encoder.
#include "bridge/bound_function.h"

#include <string_view>

namespace mirovela::bound_detail {

std::string describeJson(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a true/false value";
    case nlohmann::json::value_t::string:
      return "a text";
    // The library stores signed and unsigned integers as separate kinds; a page sees one wording
    // for both.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "a number";
    // Kept apart from whole numbers so that the refusal of 1.5 for an integer parameter explains
    // itself.
    case nlohmann::json::value_t::number_float:
      return "a number with a fraction or exponent";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a value of unknown kind";
  }
}

Error cannotRead(const nlohmann::json& value, const char* target) {
  return Error::make("cannot read " + describeJson(value) + " as " + target + " parameter");
}

Error integerOutOfRange(const nlohmann::json& value) {
  return Error::make("the number " + value.dump() + " is out of range for its integer parameter");
}

std::string exceptionText(const std::exception& e) {
  std::string_view text = e.what();
  // nlohmann/json prefixes its messages with "[json.exception.kind.id] ".
  if (text.starts_with("[json.exception.")) {
    // "[json.exception.type_error.302] type must be string" loses everything through the bracket
    // and space; without that ending the text is kept whole.
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (text.empty()) return "unknown failure";
  return std::string(text);
}

// Writes compact JSON. The replace handler turns invalid UTF-8 inside texts into U+FFFD, where the
// default handler would throw. *out is assigned only once dump has succeeded, so a failure there
// leaves it as it was.
Error writeJson(const nlohmann::json& value, std::string* out) {
  try {
    *out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {};
  } catch (const std::exception& e) {
    return Error::make(exceptionText(e));
  }
}

}  // namespace mirovela::bound_detail
