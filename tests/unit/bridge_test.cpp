// The bridge's message path: reading call records, the reply and stub
// texts, and what one web message makes the host do.
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mirovela {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- the record reader ----

struct ReadCase {
  const char* text;
  // A key that is missing or null is expected to read as the empty value of its kind: 0, "" or an
  // empty list. A bare null record gives the same three values as {}.
  std::int64_t id;
  const char* method;
  const char* params;  // the kept elements as one JSON array
};

// Covers the accepted forms: missing and null keys, whitespace around the record, both ends of the
// 64-bit id range, keys in any letter case, duplicates and unknown keys. The table gives the
// complete result for each text, so a value leaking in from an ignored key would show up as a
// mismatch.
TEST(ReadBridgeCall, ReadsRecords) {
  const ReadCase cases[] = {
      {R"({"id":1,"method":"openExternal","params":["https://a.example/"]})", 1, "openExternal",
       R"(["https://a.example/"])"},
      {"null", 0, "", "[]"},
      {" \t\r\n{} \n", 0, "", "[]"},
      {R"({"method":"m"})", 0, "m", "[]"},
      {R"({"id":null,"method":null,"params":null})", 0, "", "[]"},
      {R"({"id":-42})", -42, "", "[]"},
      {R"({"id":-0})", 0, "", "[]"},
      {R"({"id":9223372036854775807})", 9223372036854775807, "", "[]"},
      {R"({"id":-9223372036854775808})", INT64_MIN, "", "[]"},
      {R"({"ID":3,"Method":"m","PARAMS":[1]})", 3, "m", "[1]"},
      // The last of duplicate keys wins, whatever the case of each.
      {R"({"id":1,"ID":2,"Id":3})", 3, "", "[]"},
      {R"({"Id":3,"ID":2,"id":1})", 1, "", "[]"},
      {R"({"method":"a","METHOD":"b"})", 0, "b", "[]"},
      {R"({"params":[1,2],"Params":null})", 0, "", "[]"},
      {R"({"params":null,"params":[3]})", 0, "", "[3]"},
      // Other keys are ignored whatever they hold.
      {R"({"x":{"id":5,"params":{}},"y":[[{"method":1}]],"id":7})", 7, "", "[]"},
      // Elements are kept whole, nested values included, in order.
      {R"({"params":[null,{"a":[1,{"b":"c"}],"a":2},[[]],"t",1.5,-3,true]})", 0, "",
       R"([null,{"a":2},[[]],"t",1.5,-3,true])"},
  };
  for (const ReadCase& c : cases) {
    const Expected<BridgeCall> read = readBridgeCall(c.text);
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().text();
    const BridgeCall& call = *read;
    EXPECT_EQ(call.id, c.id) << c.text;
    EXPECT_EQ(call.method, c.method) << c.text;
    // Compared as JSON values, not as texts, so spacing and key order play no part. In the nested
    // case the expected {"a":2} also shows that the last duplicate wins inside a kept element.
    EXPECT_EQ(json(call.params), json::parse(c.params)) << c.text;
  }
}

// Each text must fail with a message that names the offending key or form. An empty text and one
// made of blanks are told apart: the first is "empty message", the second a parse error. The
// out-of-range ids start one past each end of the signed 64-bit range, so an off-by-one in the
// range check would be caught.
TEST(ReadBridgeCall, RefusesOtherForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty message"},
      {"   ", "parse error"},
      {"{", "parse error"},
      {"{} {}", "parse error"},
      {"{}x", "parse error"},
      {"not json", "parse error"},
      {"[1]", "a call record must be a JSON object, not a list"},
      {"\"text\"", "a call record must be a JSON object, not a text"},
      {"5", "a call record must be a JSON object, not a number"},
      {R"({"id":1.5})", "\"id\" must be an integer written without fraction or exponent"},
      {R"({"id":1e2})", "\"id\" must be an integer written without fraction or exponent"},
      {R"({"id":"1"})", "\"id\" must be an integer, not a text"},
      {R"({"id":true})", "\"id\" must be an integer, not a true/false value"},
      {R"({"id":[1]})", "\"id\" must be an integer, not a list"},
      {R"({"id":9223372036854775808})", "\"id\" is out of range of a signed 64-bit integer"},
      {R"({"id":-9223372036854775809})", "\"id\" is out of range of a signed 64-bit integer"},
      {R"({"id":99999999999999999999999})", "\"id\" is out of range of a signed 64-bit integer"},
      {R"({"method":5})", "\"method\" must be a text, not a number"},
      {R"({"method":{}})", "\"method\" must be a text, not an object"},
      {R"({"params":{}})", "\"params\" must be a list, not an object"},
      {R"({"params":"a"})", "\"params\" must be a list, not a text"},
      // A bad value fails the record even when a later duplicate is good.
      {R"({"id":"x","id":1})", "\"id\" must be an integer, not a text"},
  };
  for (const auto& [text, expected] : cases) {
    // The error is copied out, since the result it comes from is a temporary that ends with this
    // statement. An Error tests true when it holds a failure, which is why successful bind() calls
    // further down are wrapped in ASSERT_FALSE.
    const Error e = readBridgeCall(text).error();
    ASSERT_TRUE(e) << text;
    EXPECT_THAT(e.text(), HasSubstr(expected)) << text;
    // The JSON library starts its exception texts with this tag; the bridge's messages must not
    // carry it through to the log.
    EXPECT_EQ(e.text().find("[json.exception"), std::string::npos) << e.text();
  }
}

// The record itself is the first level of nesting: 512 levels in all are
// read, the 513th is refused, whether it opens inside the params (which
// are kept) or inside a key that is ignored.
TEST(ReadBridgeCall, ReadsNestingToItsLimitAndRefusesOneLevelDeeper) {
  constexpr std::size_t kLimit = 512;
  // Nested lists under "params" or under another key, `levels` in all with
  // the record's own object.
  const auto nested = [](const char* key, std::size_t levels) {
    // nested("params", 3) gives {"params":[[]]}: the record is level one and the two lists are
    // levels two and three. The brackets are balanced, so depth is the one thing that can make
    // such a text fail.
    const std::size_t inner = levels - 1;  // below the record's object
    return std::string("{\"") + key + "\":" + std::string(inner, '[') + std::string(inner, ']') +
           "}";
  };
  for (const char* key : {"params", "other"}) {
    const Expected<BridgeCall> atLimit = readBridgeCall(nested(key, kLimit));
    ASSERT_TRUE(atLimit.ok()) << key << ": " << atLimit.error().text();
    const Expected<BridgeCall> deeper = readBridgeCall(nested(key, kLimit + 1));
    ASSERT_FALSE(deeper.ok()) << key;
    EXPECT_THAT(deeper.error().text(), HasSubstr("nests deeper than the bridge reads")) << key;
    // Well past the limit as well as just past it, so that refusal does not depend on hitting one
    // exact depth.
    EXPECT_FALSE(readBridgeCall(nested(key, 600)).ok()) << key;
  }
  // The deepest list at the limit is kept whole: the one parameter holds
  // kLimit - 3 lists inside it (the record and "params" are two levels, the
  // parameter a third).
  const Expected<BridgeCall> kept = readBridgeCall(nested("params", kLimit));
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->params.size(), 1u);
  std::size_t depth = 0;
  // Steps into the first element until a list is empty, counting the steps. With 512 levels there
  // are 511 lists: the first is params itself and the second is the parameter, where the walk
  // starts. That leaves 509 steps, which is kLimit - 3.
  for (const json* v = &kept->params[0]; !v->empty(); v = &(*v)[0]) ++depth;
  EXPECT_EQ(depth, kLimit - 3);
}

// ---- texts ----

TEST(BridgeScripts, ReplyScriptsAreExact) {
  // Ids are passed as text and appear in the script unquoted, and a resolve value is inserted as
  // the JSON it already is. A reject reason is plain text that gets quoted and escaped here.
  EXPECT_EQ(resolveScript("7", "null"), "window._rpc.settle(7,\"resolve\",null)");
  EXPECT_EQ(resolveScript("-3", R"({"a":[1]})"), R"(window._rpc.settle(-3,"resolve",{"a":[1]}))");
  EXPECT_EQ(rejectScript("0", "it \"failed\"\n"),
            R"(window._rpc.settle(0,"reject","it \"failed\"\n"))");
  // A lone 0xFF byte is not valid UTF-8; it must come out as U+FFFD, whose encoding is EF BF BD,
  // and not make the reply fail.
  EXPECT_EQ(rejectScript("1", "bad \xff byte"),
            "window._rpc.settle(1,\"reject\",\"bad \xEF\xBF\xBD byte\")");
  // The explicit length of 3 keeps the zero byte and the b after it; built from the bare literal,
  // the view would end after the a.
  EXPECT_EQ(jsonStringLiteral(std::string_view("a\0b", 3)), R"("a\u0000b")");
}

TEST(BridgeScripts, TransportAndStubTexts) {
  EXPECT_EQ(transportScript(), "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
  std::string stub = bindingStub("open\"Ext");
  // The quote in the name must arrive escaped, or it would end the string literal in the stub
  // early.
  EXPECT_THAT(stub, ::testing::StartsWith(R"((function() { var name = "open\"Ext";)"));
  EXPECT_EQ(stub.find('\0'), std::string::npos);
}

// ---- the host side of a message ----

class BridgeTest : public ::testing::Test {
 protected:
  // The predicate reads allowed_ each time it is asked, so a test can change the answer after the
  // bridge has been built. Otherwise the sender must match the home address exactly, trailing
  // slash included.
  BridgeTest()
      : bridge_(platform(), [this](std::string_view sender) {
          return allowed_ || sender == "https://www.mirovela.fr/";
        }) {}

  // The callbacks write into one shared list, each with its own prefix, so tests can check the
  // order between different kinds of output and not just their content. Wake-ups are counted apart
  // and do not appear in the list. Called while bridge_ is still being constructed; the lambdas
  // only capture this and touch the members later.
  Bridge::Platform platform() {
    Bridge::Platform p;
    p.addDocumentScript = [this](std::string_view s) {
      events_.push_back("script " + std::string(s));
    };
    p.evaluate = [this](std::string_view s) { events_.push_back("eval " + std::string(s)); };
    p.postWebMessage = [this](std::string_view s) { events_.push_back("post " + std::string(s)); };
    p.wake = [this] { ++wakes_; };
    p.log = [this](std::string_view s) { events_.push_back("log " + std::string(s)); };
    return p;
  }

  // One message as the browser delivers it, then one wake-up of the loop.
  std::vector<std::string> deliver(std::string_view text, bool isString = true,
                                   std::string_view sender = "https://www.mirovela.fr/") {
    // Drops what earlier steps recorded, such as the stub scripts from bind(). A test that wants
    // to see those must look at events_ before it calls deliver().
    events_.clear();
    bridge_.onWebMessage(text, isString, sender);
    // Splits the list in two: entries before the marker happened inside onWebMessage(), entries
    // after it came from the queued work.
    events_.push_back("--- wake");
    for (auto& work : bridge_.takeWork()) work();
    // Hands the list over and leaves events_ empty, so whatever follows is recorded from a clean
    // start.
    return std::exchange(events_, {});
  }

  bool allowed_ = false;
  int wakes_ = 0;
  std::vector<std::string> events_;
  // Declared last so that it is built after the members its callbacks use and destroyed before
  // them.
  Bridge bridge_;
};

// Runs readable and unreadable records through one bridge. A readable record is echoed first and
// gets one reply from the loop, even when the function is unknown or its arguments do not fit. An
// unreadable one is logged, then echoed, and gets no reply, as no id could be taken from it.
TEST_F(BridgeTest, OneReplyPerReadableRecordAfterTheEcho) {
  std::vector<std::string> opened;
  ASSERT_FALSE(bridge_.bind("openExternal", [&](std::string a) -> Error {
    opened.push_back(a);
    // An empty Error counts as success and resolves with null; a filled one rejects with its text.
    return a.starts_with("bad") ? Error::make("cannot open " + a) : Error();
  }));
  // Takes any number of parameters: [1,2,3] gives 6, and a record without params gives 0, which
  // the noId case relies on.
  ASSERT_FALSE(bridge_.bind("sum", [](Variadic<int> v) {
    int s = 0;
    for (int x : v.values) s += x;
    return s;
  }));

  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  const std::string call1 = R"({"id":1,"method":"openExternal","params":["https://x.example/"]})";
  const std::string call2 = R"({"id":2,"method":"openExternal","params":["bad:"]})";
  const std::string call3 = R"({"id":-5,"method":"sum","params":[1,2,3]})";
  const std::string noFn = R"({"id":4,"method":"nothing","params":[1]})";
  const std::string noArg = R"({"id":5,"method":"openExternal","params":[]})";
  const std::string number = R"({"id":6,"method":"openExternal","params":[6]})";
  const std::string nullArg = R"({"id":7,"method":"openExternal","params":[null]})";
  const std::string noId = R"({"method":"sum"})";
  const std::string badId = R"({"id":"1","method":"sum"})";
  const std::string objParams = R"({"id":1,"method":"sum","params":{}})";
  const Case cases[] = {
      {call1, {"post " + call1, "--- wake", "eval window._rpc.settle(1,\"resolve\",null)"}},
      {call2,
       {"post " + call2, "--- wake", R"(eval window._rpc.settle(2,"reject","cannot open bad:"))"}},
      {call3, {"post " + call3, "--- wake", "eval window._rpc.settle(-5,\"resolve\",6)"}},
      {noFn,
       {"post " + noFn, "--- wake",
        R"(eval window._rpc.settle(4,"reject","no native function is bound to nothing"))"}},
      {noArg,
       {"post " + noArg, "--- wake",
        R"(eval window._rpc.settle(5,"reject","function arguments mismatch"))"}},
      {number,
       {"post " + number, "--- wake",
        R"(eval window._rpc.settle(6,"reject","cannot read a number as a text parameter"))"}},
      {nullArg, {"post " + nullArg, "--- wake", "eval window._rpc.settle(7,\"resolve\",null)"}},
      {noId, {"post " + noId, "--- wake", "eval window._rpc.settle(0,\"resolve\",0)"}},
      {"null",
       {"post null", "--- wake",
        R"(eval window._rpc.settle(0,"reject","no native function is bound to "))"}},
      {badId,
       {"log invalid RPC message: \"id\" must be an integer, not a text", "post " + badId,
        "--- wake"}},
      {objParams,
       {"log invalid RPC message: \"params\" must be a list, not an object", "post " + objParams,
        "--- wake"}},
      {"hello",
       {"log invalid RPC message: " + readBridgeCall("hello").error().text(), "post hello",
        "--- wake"}},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver(c.text), c.events) << c.text;
  // Three calls reached the function: the two with a text and the one with null, which arrives as
  // an empty string. The call without arguments and the one with a number were rejected before the
  // function ran.
  EXPECT_THAT(opened, ElementsAre("https://x.example/", "bad:", ""));
}

// The name comes back inside the rejection reason exactly as the page wrote
// it, however hostile to the reply script's text; names match exactly.
TEST_F(BridgeTest, ACallToANameThatNothingIsBoundToRejectsWithThatName) {
  ASSERT_FALSE(bridge_.bind("openExternal", [](std::string) {}));
  const std::string names[] = {
      "OpenExternal",
      "openExternal ",
      "",
      "__proto__",
      "a\"); alert(1); (\"",
      "back\\slash\\",
      "line\nbreak\r\u2028\u2029end",
      "\xE2\x80\xA8\xE2\x80\xA9",  // U+2028, U+2029 as the reader gives them
      std::string("nul\0inside", 11),
      "</script><script>x()</script>",
  };
  for (const std::string& name : names) {
    // Built by the JSON library and not by hand, so that quotes, control characters and the zero
    // byte in the name are escaped correctly on the way in.
    const std::string record =
        nlohmann::json{{"id", 9}, {"method", name}, {"params", nlohmann::json::array()}}.dump();
    const std::vector<std::string> events = deliver(record);
    // The echo, the marker and one reply; events[2] below depends on this count.
    ASSERT_EQ(events.size(), 3u) << record;
    const std::string open = "eval window._rpc.settle(9,\"reject\",", close = ")";
    const std::string& script = events[2];
    ASSERT_TRUE(script.starts_with(open) && script.ends_with(close)) << script;
    EXPECT_EQ(script.find('\0'), std::string::npos);
    // Cuts away the fixed start and the closing parenthesis, which leaves just the quoted reason.
    // Parsing it must give back the exact name; text that broke out of the literal would make the
    // parse fail or the comparison differ.
    const std::string literal =
        script.substr(open.size(), script.size() - open.size() - close.size());
    EXPECT_EQ(nlohmann::json::parse(literal), "no native function is bound to " + name) << literal;
  }
}

// The longest id texts go through every kind of reply whole: the null
// resolve of an openExternal call writes its script into a fixed buffer.
TEST_F(BridgeTest, ExtremeIdsReachEveryKindOfReplyWhole) {
  ASSERT_FALSE(bridge_.bind("none", [] {}));
  ASSERT_FALSE(bridge_.bind("one", [] { return 1; }));
  ASSERT_FALSE(bridge_.bind("fail", [] { return Error::make("no"); }));
  // Both ends of the 64-bit range; the lower one is the longest id text there is, 20 characters
  // with its sign.
  for (const char* id : {"-9223372036854775808", "9223372036854775807"}) {
    // The part that the three replies share; the settle texts in the inner loop complete it,
    // including the closing parenthesis.
    const std::string rpc = std::string("window._rpc.settle(") + id + ",";
    for (const auto& [method, settle] :
         {std::pair{"none", R"("resolve",null))"}, std::pair{"one", R"("resolve",1))"},
          std::pair{"fail", R"("reject","no"))"}}) {
      std::string rec = std::string(R"({"id":)") + id + R"(,"method":")" + method + R"("})";
      EXPECT_THAT(deliver(rec), ElementsAre("post " + rec, "--- wake", "eval " + rpc + settle));
    }
  }
}

// With a reply callback as fourth argument, the outcome is delivered as a JSON array of id,
// verdict and value in place of an eval script. It covers a null result, a value, an error, a
// refused sender and an unreadable record, for which no answer is expected.
TEST_F(BridgeTest, AnAnswerCarriesWhatTheReplyScriptWouldInItsPlace) {
  ASSERT_FALSE(bridge_.bind("none", [] {}));
  ASSERT_FALSE(bridge_.bind("one", [] { return 1; }));
  ASSERT_FALSE(bridge_.bind("fail", [] { return Error::make("no \"way\""); }));
  struct Case {
    const char* text;
    const char* sender;
    std::vector<std::string> answers;
  };
  const char* home = "https://www.mirovela.fr/";
  const Case cases[] = {
      {R"({"id":1,"method":"none"})", home, {R"([1,"resolve",null])"}},
      {R"({"id":-9223372036854775808,"method":"one"})",
       home,
       {R"([-9223372036854775808,"resolve",1])"}},
      {R"({"id":3,"method":"fail"})", home, {R"([3,"reject","no \"way\""])"}},
      {R"({"id":4,"method":"one"})",
       "https://example.com/",
       {R"([4,"reject","this page may not call native functions"])"}},
      {"not a record", home, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers;
    events_.clear();
    bridge_.onWebMessage(c.text, true, c.sender,
                         [&](const std::string& reply) { answers.push_back(reply); });
    EXPECT_THAT(answers, ::testing::IsEmpty()) << c.text;  // queued, not at once
    for (auto& work : bridge_.takeWork()) work();
    EXPECT_EQ(answers, c.answers) << c.text;
    // The callback takes the place of the script, so a reply must not go out both ways. Echoes and
    // log lines may still be in the list.
    for (const std::string& e : events_) EXPECT_FALSE(e.starts_with("eval")) << c.text << ": " << e;
  }
}

// The text is a readable record, yet the log line is the one for an empty message: what arrives
// with a non-string message is not read. Nothing is echoed and no reply follows the marker.
TEST_F(BridgeTest, NonStringMessageIsLoggedAndNotEchoed) {
  EXPECT_THAT(deliver("{\"id\":1}", /*isString=*/false),
              ElementsAre("log invalid RPC message: empty message: there is no JSON value to read",
                          "--- wake"));
}

// The refusal is logged with the sender before the echo, and the page still gets a rejection, so
// its call does not stay open.
TEST_F(BridgeTest, RefusesCallsFromOtherDocuments) {
  int calls = 0;
  ASSERT_FALSE(bridge_.bind("openExternal", [&](std::string) { ++calls; }));
  std::string rec = R"({"id":3,"method":"openExternal","params":["x"]})";
  EXPECT_THAT(
      deliver(rec, true, "https://evil.example/"),
      ElementsAre(
          "log refused RPC call from https://evil.example/", "post " + rec, "--- wake",
          R"(eval window._rpc.settle(3,"reject","this page may not call native functions"))"));
  // Unreadable records are refused as unreadable, whoever sent them.
  EXPECT_THAT(deliver("{", true, "https://evil.example/"),
              ElementsAre(HasSubstr("log invalid RPC message: "), "post {", "--- wake"));
  EXPECT_EQ(calls, 0);
  // The same record from the same sender now goes through, which shows that the earlier refusal
  // came from the predicate and not from the record.
  allowed_ = true;
  deliver(rec, true, "https://evil.example/");
  EXPECT_EQ(calls, 1);
}

// A refused bind() must leave no trace: no stub script is registered and the name stays unbound. A
// second successful bind() of one name registers its stub again and replaces the function, so the
// later call resolves with 2.
TEST_F(BridgeTest, BindRegistersOneStubPerBindAndRefusalsChangeNothing) {
  EXPECT_EQ(bridge_.bind("f", 5).text(), "only functions can be bound");
  EXPECT_EQ(bridge_.bind("f", [] { return std::make_tuple(1, 2, 3); }).text(),
            "function may only return a value or a value+error");
  EXPECT_TRUE(events_.empty());
  EXPECT_THAT(deliver(R"({"id":1,"method":"f"})"),
              ElementsAre(::testing::_, "--- wake",
                          HasSubstr(R"("reject","no native function is bound to f"))")));

  ASSERT_FALSE(bridge_.bind("f", [] { return 1; }));
  ASSERT_FALSE(bridge_.bind("f", [] { return 2; }));
  EXPECT_THAT(events_, ElementsAre("script " + bindingStub("f"), "script " + bindingStub("f")));
  EXPECT_THAT(deliver(R"({"id":2,"method":"f"})"),
              ElementsAre(::testing::_, "--- wake", HasSubstr("(2,\"resolve\",2)")));
}

TEST_F(BridgeTest, FunctionMayRebindItselfAndDispatchWhileItRuns) {
  int state = 0;
  // captured lives inside the function object. If rebinding destroyed that object while it runs,
  // the final read of *captured would touch freed memory; a result of 11 needs the object to
  // outlive its table entry.
  ASSERT_FALSE(bridge_.bind("self", [&, captured = std::make_shared<int>(11)]() {
    // Replacing the table entry drops the table's reference to this very
    // function object; the call must still be able to finish.
    EXPECT_FALSE(bridge_.bind("self", [] { return 99; }));
    bridge_.dispatch([&] { state = 1; });
    return *captured;
  }));
  // The new stub's script comes before the echo, so the function ran inside onWebMessage(); just
  // its reply waited for the loop.
  EXPECT_THAT(deliver(R"({"id":1,"method":"self"})"),
              ElementsAre("script " + bindingStub("self"), HasSubstr("post "), "--- wake",
                          HasSubstr("(1,\"resolve\",11)")));
  // The work dispatched from inside the function ran in the same wake-up as the reply.
  EXPECT_EQ(state, 1);
  EXPECT_THAT(deliver(R"({"id":2,"method":"self"})"),
              ElementsAre(::testing::_, "--- wake", HasSubstr("(2,\"resolve\",99)")));
}

TEST_F(BridgeTest, RepliesWaitForTheLoopAndKeepTheirOrder) {
  ASSERT_FALSE(bridge_.bind("id", [](int v) { return v; }));
  // Removes the stub script that bind() just recorded, as every entry left after the three
  // messages must be an echo.
  events_.clear();
  wakes_ = 0;
  for (int i = 1; i <= 3; ++i)
    bridge_.onWebMessage(R"({"id":)" + std::to_string(i) + R"(,"method":"id","params":[)" +
                             std::to_string(i * 10) + "]}",
                         true, "https://www.mirovela.fr/");
  // One wake-up per message, although nothing has been drained in between.
  EXPECT_EQ(wakes_, 3);
  for (const auto& e : events_)
    EXPECT_THAT(e, ::testing::StartsWith("post ")) << "no reply runs inside the handler";
  events_.clear();
  for (auto& work : bridge_.takeWork()) work();
  // The replies come out in the order of the messages, and the values 10, 20 and 30 show that each
  // id kept its own result.
  EXPECT_THAT(events_, ElementsAre(HasSubstr("(1,\"resolve\",10)"), HasSubstr("(2,\"resolve\",20)"),
                                   HasSubstr("(3,\"resolve\",30)")));
  EXPECT_TRUE(bridge_.takeWork().empty());
}

// Eight threads queue work while another drains it. Nothing may be lost or run twice, and the
// items of one thread must run in the order it queued them; the order between threads is left
// open.
TEST(BridgeDispatch, ManyThreadsEachKeepTheirOrderAndAllRunOnce) {
  // Atomic because dispatch() runs on eight threads at once, and wake with it.
  std::atomic<int> wakes{0};
  Bridge::Platform p;
  p.wake = [&] { ++wakes; };
  // Only wake is set and there is no sender predicate, as this test delivers no web message.
  Bridge bridge(p, nullptr);
  constexpr int kThreads = 8, kItems = 2000;
  std::vector<std::pair<int, int>> ran;  // touched only by the draining thread
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) bridge.dispatch([&ran, t, i] { ran.emplace_back(t, i); });
    });
  std::thread drainer([&] {
    // Keeps draining while the producers run, so that taking and queueing really overlap.
    while (!done)
      for (auto& w : bridge.takeWork()) w();
  });
  // The order matters. The producers end first, so nothing is queued afterwards; then the drainer
  // is told to stop and joined, which makes ran free for this thread to use. The last takeWork()
  // collects what was queued after the drainer's final pass.
  for (auto& th : threads) th.join();
  done = true;
  drainer.join();
  for (auto& w : bridge.takeWork()) w();
  ASSERT_EQ(ran.size(), std::size_t{kThreads * kItems});
  std::vector<int> next(kThreads, 0);
  // next[t] is the item expected next from thread t. Each thread's items must read 0, 1, 2 and so
  // on, so a repeat or a swap fails here, and together with the total of 16000 this means each ran
  // once.
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
  // Wake-ups are not merged: 8 threads with 2000 items each give 16000 of them.
  EXPECT_EQ(wakes, kThreads * kItems);
}

}  // namespace
}  // namespace mirovela
