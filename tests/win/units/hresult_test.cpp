// The one HRESULT check of the host, on the values that reach it.
#include <windows.h>

#include <gtest/gtest.h>

#include "win/hresult_win.h"

namespace mirovela {
namespace {

TEST(Hresult, ASuccessIsNoErrorAFailureNamesTheCallAndTheValue) {
  EXPECT_FALSE(check(S_OK, "Call: "));
  EXPECT_FALSE(check(S_FALSE, "Call: "));
  const Error e = check(E_FAIL, "Call: ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "Call: 80004005");
  EXPECT_EQ(hresultText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "80070002");
}

// A call that reports success and hands over nothing leaves the caller
// with nothing to use: that is a failure too.
TEST(Hresult, ASuccessThatHandsOverNothingIsAFailure) {
  int object = 0;
  const struct {
    HRESULT hr;
    const void* handedOver;
    const char* want;  // null: no error
  } cases[] = {
      {S_OK, &object, nullptr},
      {S_FALSE, &object, nullptr},
      {S_OK, nullptr, "Get: 80004003"},
      {S_FALSE, nullptr, "Get: 80004003"},
      // A failure keeps its own value, whatever was handed over.
      {E_ACCESSDENIED, nullptr, "Get: 80070005"},
      {E_ACCESSDENIED, &object, "Get: 80070005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hresultText(c.hr) + (c.handedOver ? " with" : " without"));
    const Error e = check(c.hr, c.handedOver, "Get: ");
    if (!c.want) {
      EXPECT_FALSE(e) << e.text();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.text(), c.want);
    }
  }
}

// For a call whose only success is S_OK, S_FALSE ("done nothing") is an
// error like any failure.
TEST(Hresult, OnlySOkPassesTheStrictCheck) {
  EXPECT_FALSE(checkOk(S_OK, "Result: "));
  for (const auto& [hr, want] :
       {std::pair{S_FALSE, "Result: 00000001"}, std::pair{HRESULT{2}, "Result: 00000002"},
        std::pair{E_FAIL, "Result: 80004005"}}) {
    const Error e = checkOk(hr, "Result: ");
    ASSERT_TRUE(e) << want;
    EXPECT_EQ(e.text(), want);
  }
}

}  // namespace
}  // namespace mirovela
