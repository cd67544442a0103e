// BoundFunction: parameters read from JSON by the function's own types,
// results classified and encoded, and nothing thrown escapes a call.
#include "bridge/bound_function.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace mirovela {
namespace {

using nlohmann::json;

// Takes a JSON array as text because that keeps number spellings such as 1e2 and 1.5 visible in
// the cases; each element becomes one argument.
std::vector<json> params(const char* arrayText) {
  std::vector<json> out;
  for (auto& e : json::parse(arrayText)) out.push_back(e);
  return out;
}

// "=<json>" for a value, "!<text>" for an error, "-" for neither.
std::string outcome(const BoundFunction& fn, const char* arrayText) {
  // The error is looked at first, so a result that carried both would show as the error. A value
  // that is JSON null shows as "=null", which differs from "-", where there is no value at all.
  BoundFunction::Result r = fn.call(params(arrayText));
  if (r.error) return "!" + r.error.text();
  if (r.valueJson) return "=" + *r.valueJson;
  return "-";
}

struct Case {
  const char* params;
  const char* expected;
};

// Lambdas and functions convert to BoundFunction at the call. All cases run in order on that one
// object, so state inside the callable carries over from case to case. A failed bind check leaves
// only this helper; the calling test goes on with its next statement.
void expectCases(const BoundFunction& fn, std::initializer_list<Case> cases) {
  ASSERT_FALSE(fn.bindError());
  for (const Case& c : cases) EXPECT_EQ(outcome(fn, c.params), c.expected) << "params " << c.params;
}

TEST(BoundFunctionParams, ReadsEachTypeAndLeavesNullEmpty) {
  // Null counts as a supplied argument and reads as the empty text, whereas an absent argument is
  // a mismatch. Too many arguments are refused just like too few.
  expectCases([](std::string s) { return s; },
              {{R"(["hi"])", R"(="hi")"},
               {"[null]", R"(="")"},
               {"[1]", "!cannot read a number as a text parameter"},
               {"[[]]", "!cannot read a list as a text parameter"},
               {"[]", "!function arguments mismatch"},
               {R"(["a","b"])", "!function arguments mismatch"}});
  // 1e2 is refused although it equals 100: the parser stores a number with an exponent as floating
  // point. The last two cases lie one step outside the 32-bit range, at 2^31 and -2^31 - 1.
  expectCases(
      [](int v) { return v; },
      {{"[5]", "=5"},
       {"[-7]", "=-7"},
       {"[null]", "=0"},
       {"[1.5]", "!cannot read a number with a fraction or exponent as an integer parameter"},
       {"[1e2]", "!cannot read a number with a fraction or exponent as an integer parameter"},
       {R"(["1"])", "!cannot read a text as an integer parameter"},
       {"[2147483648]", "!the number 2147483648 is out of range for its integer parameter"},
       {"[-2147483649]", "!the number -2147483649 is out of range for its integer parameter"}});
  // The range is that of the parameter's own type, so 256 is refused here though an int would take
  // it, and -1 does not wrap to 255.
  expectCases([](std::uint8_t v) { return v; },
              {{"[255]", "=255"},
               {"[256]", "!the number 256 is out of range for its integer parameter"},
               {"[-1]", "!the number -1 is out of range for its integer parameter"}});
  // The lowest value must come through exactly. 9223372036854775808 is 2^63, one too many for the
  // signed type, yet the parser still holds it as an unsigned integer, so the message can quote it
  // digit for digit.
  expectCases([](std::int64_t v) { return v; },
              {{"[-9223372036854775808]", "=-9223372036854775808"},
               {"[9223372036854775808]",
                "!the number 9223372036854775808 is out of range for its integer parameter"}});
  // The highest 64-bit value would lose digits if it passed through a double on the way in or out.
  expectCases([](std::uint64_t v) { return v; },
              {{"[18446744073709551615]", "=18446744073709551615"}});
  expectCases([](bool b) { return b; },
              {{"[true]", "=true"},
               {"[null]", "=false"},
               {"[0]", "!cannot read a number as a true/false parameter"}});
  // An integer is accepted for a double and written back as 2.0, because the result is encoded by
  // the function's return type.
  expectCases([](double d) { return d; },
              {{"[1.5]", "=1.5"},
               {"[2]", "=2.0"},
               {"[null]", "=0.0"},
               {"[true]", "!cannot read a true/false value as a number parameter"}});
  // Elements follow the rules of the element type: a null inside the list becomes 0, and a bad
  // element is reported as an integer problem, not as a list problem.
  expectCases([](std::vector<int> v) { return v; },
              {{"[[1,null,3]]", "=[1,0,3]"},
               {"[null]", "=[]"},
               {R"([[1,"x"]])", "!cannot read a text as an integer parameter"},
               {"[{}]", "!cannot read an object as a list parameter"}});
  // Here null stays null, where a plain string parameter turns it into "".
  expectCases([](std::optional<std::string> s) { return s; },
              {{"[null]", "=null"},
               {R"(["x"])", R"(="x")"},
               {"[2]", "!cannot read a number as a text parameter"}});
  // A raw json parameter accepts whatever is passed, so null reaches the function as null.
  expectCases([](json raw) { return raw; },
              {{R"([{"a":[1,null]}])", R"(={"a":[1,null]})"}, {"[null]", "=null"}});
  expectCases([](std::vector<std::optional<bool>> v) { return v; },
              {{"[[true,null]]", "=[true,null]"}});
}

TEST(BoundFunctionParams, StopsAtTheFirstUnreadableElementWithoutCalling) {
  int calls = 0;
  BoundFunction fn = [&](int, std::string) { ++calls; };
  // Both arguments are unreadable for their types, and the message is about the first one, which
  // fixes the order of reading.
  EXPECT_EQ(outcome(fn, R"(["x", 5])"), "!cannot read a text as an integer parameter");
  EXPECT_EQ(outcome(fn, "[1, 2]"), "!cannot read a number as a text parameter");
  // The second call had already read its first argument when it failed, so this shows that the
  // function runs only once all arguments are converted.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(outcome(fn, R"([1, "a"])"), "-");
  EXPECT_EQ(calls, 1);
}

// The parameters before the variadic one set the minimum count, here two; the rest may be empty.
// Each extra argument is read as the element type, so null becomes 0 and a text is refused.
TEST(BoundFunctionParams, VariadicLastParameterTakesTheRest) {
  BoundFunction fn = [](std::string a, int b, Variadic<int> rest) {
    return json{{"a", a}, {"b", b}, {"rest", rest.values}};
  };
  expectCases(fn, {{R"(["x"])", "!function arguments mismatch"},
                   {"[]", "!function arguments mismatch"},
                   {R"(["x",1])", R"(={"a":"x","b":1,"rest":[]})"},
                   {R"(["x",1,2,null,4])", R"(={"a":"x","b":1,"rest":[2,0,4]})"},
                   {R"(["x",1,2,"y"])", "!cannot read a text as an integer parameter"}});
  // With no fixed parameters the minimum count is zero, so an empty call is valid.
  BoundFunction only = [](Variadic<std::string> all) { return all.values.size(); };
  expectCases(only, {{"[]", "=0"}, {R"(["a","b","c"])", "=3"}});
}

struct Unwritable {};
// Found by the JSON library through argument-dependent lookup when the result is encoded, which
// makes the failure happen after the function has returned.
void to_json(json&, const Unwritable&) { throw std::runtime_error("this value has no JSON form"); }

TEST(BoundFunctionResults, ClassifiesEachShape) {
  expectCases([] {}, {{"[]", "-"}});
  // An empty Error means success with nothing to return, so it reads the same as a void function.
  expectCases([] { return Error(); }, {{"[]", "-"}});
  expectCases([] { return Error::make("no such file"); }, {{"[]", "!no such file"}});
  expectCases([] { return std::string("v"); }, {{"[]", R"(="v")"}});
  // The error half decides: when it is empty the value is sent, and when it is set the value 3 is
  // dropped.
  expectCases([] { return std::make_pair(3, Error()); }, {{"[]", "=3"}});
  expectCases([] { return std::make_pair(3, Error::make("lost")); }, {{"[]", "!lost"}});
  expectCases([] { return std::make_tuple(std::string("t"), Error()); }, {{"[]", R"(="t")"}});
  expectCases([] { return std::make_tuple(std::string("t"), Error::make("bad")); },
              {{"[]", "!bad"}});
  expectCases([] { return std::tuple<>(); }, {{"[]", "-"}});
  // A tuple of one behaves like its bare element, be that a value or an Error.
  expectCases([] { return std::make_tuple(7); }, {{"[]", "=7"}});
  expectCases([] { return std::make_tuple(Error::make("only")); }, {{"[]", "!only"}});
  // Invalid UTF-8 in a text result is written as U+FFFD, not refused.
  expectCases([] { return std::string("a\xff"); }, {{"[]", "=\"a\xEF\xBF\xBD\""}});
  // An encoding failure gives the exception's text alone, without the "native function failed"
  // prefix that a throw inside the function gets.
  expectCases([] { return Unwritable(); }, {{"[]", "!this value has no JSON form"}});
}

TEST(BoundFunctionResults, SecondResultNotAnErrorBindsButEveryCallFails) {
  int calls = 0;
  BoundFunction pair = [&] {
    ++calls;
    return std::make_pair(1, 2);
  };
  BoundFunction tuple = [&](int) {
    ++calls;
    return std::make_tuple(1, std::string());
  };
  EXPECT_FALSE(pair.bindError());
  EXPECT_FALSE(tuple.bindError());
  EXPECT_EQ(outcome(pair, "[]"), "!second return value must be an error");
  EXPECT_EQ(outcome(tuple, "[1]"), "!second return value must be an error");
  // The missing argument is not what gets reported: the check on the result shape comes before the
  // argument count. With calls still at 0, neither function was entered.
  EXPECT_EQ(outcome(tuple, "[]"), "!second return value must be an error");
  EXPECT_EQ(calls, 0);
}

TEST(BoundFunctionBind, RefusesWhatCannotBeBound) {
  struct NoCall {};
  // Its call operator is a template, so there is no single signature from which parameter types
  // could be taken.
  auto generic = [](auto x) { return x; };
  const std::pair<const char*, BoundFunction> refused[] = {
      {"only functions can be bound", BoundFunction(42)},
      {"only functions can be bound", BoundFunction(std::string("openExternal"))},
      {"only functions can be bound", BoundFunction(NoCall{})},
      {"only functions can be bound", BoundFunction(generic)},
      {"function may only return a value or a value+error",
       BoundFunction([] { return std::make_tuple(1, 2, 3); })},
      {"function may only return a value or a value+error",
       BoundFunction([] { return std::make_tuple(1, Error(), Error()); })},
  };
  for (const auto& [text, fn] : refused) {
    EXPECT_EQ(fn.bindError().text(), text);
    // A refused object can still be called: it returns its bind error as the result, whatever the
    // arguments.
    EXPECT_EQ(fn.call({}).error.text(), text);
  }
}

Error openExternalLike(std::string address) {
  return address.empty() ? Error::make("empty address") : Error();
}
// Since C++17 noexcept is part of the function type, so this needs matching separately from a
// plain function.
Error noexceptFn(std::string) noexcept { return {}; }

TEST(BoundFunctionBind, TakesEveryKindOfCallable) {
  struct Functor {
    int base;
    int operator()(int v) const { return base + v; }
  };
  std::function<std::string(const std::string&)> stdFunction = [](const std::string& s) {
    return s + s;
  };
  auto owned = std::make_unique<int>(40);
  int counter = 0;
  expectCases(openExternalLike, {{R"(["https://x"])", "-"},
                                 {"[null]", "!empty address"},
                                 {"[3]", "!cannot read a number as a text parameter"}});
  expectCases(&openExternalLike, {{R"(["a"])", "-"}});
  expectCases(noexceptFn, {{R"(["a"])", "-"}});
  expectCases(Functor{10}, {{"[5]", "=15"}});
  expectCases(stdFunction, {{R"(["ab"])", R"(="abab")"}});
  // The captured unique_ptr makes this lambda move-only, so the case compiles only while
  // BoundFunction does not require copyable callables. 40 + 2 gives 42.
  expectCases([p = std::move(owned)](int v) { return *p + v; }, {{"[2]", "=42"}});
  // The two equal calls give 1 and then 2 because the captured copy lives inside the
  // BoundFunction; the outer counter stays 0.
  BoundFunction counting = [counter]() mutable { return ++counter; };
  expectCases(counting, {{"[]", "=1"}, {"[]", "=2"}});
  expectCases([](std::string&& s) { return std::move(s); }, {{R"(["m"])", R"(="m")"}});
  // A non-const reference needs a real object to bind to, so the decoded list must be held in a
  // variable for the call. The function changes that object: [0] becomes [0,1].
  expectCases(
      [](std::vector<int>& v) {
        v.push_back(1);
        return v;
      },
      {{"[[0]]", "=[0,1]"}});
}

TEST(BoundFunctionCall, CatchesWhatTheFunctionThrows) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  expectCases([]() -> int { throw std::runtime_error("boom"); },
              {{"[]", "!native function failed: boom"}});
  expectCases([] { throw 5; }, {{"[]", "!native function failed with an unknown exception"}});
  // The library's own what() text starts with a bracketed exception id; the expected message has
  // only the part after it.
  expectCases([](json j) { return j.at("missing").get<int>(); },
              {{"[{}]", "!native function failed: key 'missing' not found"}});
}

}  // namespace
}  // namespace mirovela
