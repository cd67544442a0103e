// A native function that page script can call by name.
//
// BoundFunction takes any C++ value. When it is callable with one fixed
// signature (a function, a function pointer, a lambda, a functor,
// std::function), the parameter and result types are read from that
// signature: each parameter is filled from one JSON element of the call's
// params, and the results are classified into a value and/or an error.
//
// Parameters: std::string, bool, integer and floating-point types,
// std::vector<T>, std::optional<T>, nlohmann::json (the raw element), and
// anything else nlohmann/json can read. A last parameter of type
// Variadic<T> takes every further argument. JSON null leaves a parameter
// empty (empty text, 0, false, empty list, nullopt).
//
// Results: void; Error; a value T; a value and an error as
// std::pair<T, Error> or std::tuple<T, Error>. A pair or tuple whose second
// member is not an Error binds, and each call of it fails; a tuple of more
// than two binds not at all (bindError).
//
// Nothing thrown by the function, the reader or the writer escapes call():
// it becomes the call's error.
//
// call() takes the params by rvalue and may move texts and raw elements out
// of them into the parameters: a call record is read once and thrown away,
// so there is no reason to copy an address that the function takes by value.
//
// Portable: no platform headers here.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace mirovela {

// The last parameter of a function that takes any number of further
// arguments of one type.
template <class T>
struct Variadic {
  std::vector<T> values;
};

namespace bound_detail {

// ---- what a call's pieces are called in error texts ----

// "a text", "a number", ... for the kind of a JSON value.
std::string describeJson(const nlohmann::json& value);
// "cannot read <kind> as <target> parameter".
Error cannotRead(const nlohmann::json& value, const char* target);
// Text of a caught exception, without nlohmann's "[json.exception...] "
// prefix, which means nothing to a page.
std::string exceptionText(const std::exception& e);
Error integerOutOfRange(const nlohmann::json& value);

// ---- the reader: one JSON element into one value of a parameter type ----

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVariadic : std::false_type {};
template <class T>
struct IsVariadic<Variadic<T>> : std::true_type {};

// Fills out from in, moving texts and raw elements out of in, which is
// left unspecified.
template <class T>
Error readValue(nlohmann::json& in, T& out);

template <class T>
Error readInteger(const nlohmann::json& in, T& out) {
  if (in.is_number_unsigned()) {
    auto v = in.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return integerOutOfRange(in);
    out = static_cast<T>(v);
    return {};
  }
  if (in.is_number_integer()) {
    auto v = in.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return integerOutOfRange(in);
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return integerOutOfRange(in);
    }
    out = static_cast<T>(v);
    return {};
  }
  return cannotRead(in, "an integer");
}

template <class T>
Error readValue(nlohmann::json& in, T& out) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = std::move(in);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (Error e = readValue(in, inner)) return e;
    out = std::move(inner);
    return {};
  } else {
    if (in.is_null()) return {};  // stays empty
    if constexpr (std::is_same_v<T, std::string>) {
      if (!in.is_string()) return cannotRead(in, "a text");
      out = std::move(in.get_ref<std::string&>());
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!in.is_boolean()) return cannotRead(in, "a true/false");
      out = in.get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      return readInteger(in, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!in.is_number()) return cannotRead(in, "a number");
      out = in.get<T>();
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!in.is_array()) return cannotRead(in, "a list");
      out.clear();
      out.reserve(in.size());
      for (auto& element : in) {
        typename T::value_type item{};
        if (Error e = readValue(element, item)) return e;
        out.push_back(std::move(item));
      }
      return {};
    } else {
      // Whatever else nlohmann/json knows how to read (maps, user types
      // with from_json).
      try {
        in.get_to(out);
        return {};
      } catch (const std::exception& e) {
        return Error::make(exceptionText(e));
      }
    }
  }
}

// ---- the writer ----

Error writeJson(const nlohmann::json& value, std::string* out);

// nlohmann/json has no form for std::optional; an absent one is null, also
// inside lists.
template <class T>
nlohmann::json toJson(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsOptional<V>::value) {
    if (!value) return nullptr;
    return toJson(*std::forward<T>(value));
  } else if constexpr (IsVector<V>::value && !std::is_same_v<V, std::vector<bool>>) {
    nlohmann::json out = nlohmann::json::array();
    for (auto&& item : value) out.push_back(toJson(item));
    return out;
  } else {
    return nlohmann::json(std::forward<T>(value));
  }
}

template <class T>
Error writeValue(T&& value, std::string* out) {
  try {
    nlohmann::json j = toJson(std::forward<T>(value));
    return writeJson(j, out);
  } catch (const std::exception& e) {
    return Error::make(exceptionText(e));
  }
}

// ---- signatures ----

template <class T>
struct Signature {
  static constexpr bool known = false;
};
template <class R, class... A>
struct Signature<R(A...)> {
  static constexpr bool known = true;
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...) noexcept> : Signature<R(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...)> : Signature<R(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R(A...)> {};

#define MIROVELA_MEMBER_SIGNATURE(QUALIFIERS) \
  template <class C, class R, class... A>     \
  struct Signature<R (C::*)(A...) QUALIFIERS> : Signature<R(A...)> {};
MIROVELA_MEMBER_SIGNATURE()
MIROVELA_MEMBER_SIGNATURE(const)
MIROVELA_MEMBER_SIGNATURE(noexcept)
MIROVELA_MEMBER_SIGNATURE(const noexcept)
MIROVELA_MEMBER_SIGNATURE(&)
MIROVELA_MEMBER_SIGNATURE(const&)
MIROVELA_MEMBER_SIGNATURE(&noexcept)
MIROVELA_MEMBER_SIGNATURE(const& noexcept)
#undef MIROVELA_MEMBER_SIGNATURE

// A class with exactly one, non-template operator(): lambdas, functors,
// std::function.
template <class F>
requires requires { &F::operator(); }
struct Signature<F> : Signature<decltype(&F::operator())> {};

// ---- results ----

enum class ResultShape { none, error, value, valueAndError, secondNotError, tooMany };

template <class R>
struct ResultOf {
  static constexpr ResultShape shape = ResultShape::value;
};
template <>
struct ResultOf<void> {
  static constexpr ResultShape shape = ResultShape::none;
};
template <>
struct ResultOf<Error> {
  static constexpr ResultShape shape = ResultShape::error;
};
template <>
struct ResultOf<std::tuple<>> {
  static constexpr ResultShape shape = ResultShape::none;
};
template <class T>
struct ResultOf<std::tuple<T>> {
  static constexpr ResultShape shape =
      std::is_same_v<std::remove_cvref_t<T>, Error> ? ResultShape::error : ResultShape::value;
};

template <class T>
struct IsSingleTuple : std::false_type {};
template <class T>
struct IsSingleTuple<std::tuple<T>> : std::true_type {};
template <class T, class E>
struct ResultOf<std::pair<T, E>> {
  static constexpr ResultShape shape = std::is_same_v<std::remove_cvref_t<E>, Error>
                                           ? ResultShape::valueAndError
                                           : ResultShape::secondNotError;
};
template <class T, class E>
struct ResultOf<std::tuple<T, E>> : ResultOf<std::pair<T, E>> {};
template <class A, class B, class C, class... More>
struct ResultOf<std::tuple<A, B, C, More...>> {
  static constexpr ResultShape shape = ResultShape::tooMany;
};

}  // namespace bound_detail

class BoundFunction {
 public:
  struct Result {
    std::optional<std::string> valueJson;  // absent: no value, encodes as null
    Error error;
  };

  // Accepts any value; bind refuses what cannot be called (bindError).
  template <class F>
  BoundFunction(F&& f) {  // NOLINT(google-explicit-constructor)
    using Fn = std::decay_t<F>;
    using Sig = bound_detail::Signature<Fn>;
    if constexpr (!Sig::known) {
      bindError_ = Error::make("only functions can be bound");
    } else {
      using R = std::remove_cvref_t<typename Sig::Result>;
      if constexpr (bound_detail::ResultOf<R>::shape == bound_detail::ResultShape::tooMany) {
        bindError_ = Error::make("function may only return a value or a value+error");
      } else {
        fn_ = std::make_shared<Fn>(std::forward<F>(f));
        call_ = [](void* fn, std::vector<nlohmann::json>& params) -> Result {
          return invoke<typename Sig::Result>(*static_cast<Fn*>(fn), params,
                                              static_cast<typename Sig::Args*>(nullptr));
        };
      }
    }
  }

  // Absent when the value can be bound.
  Error bindError() const { return bindError_; }

  // Reads params into the parameters, calls the function and encodes its
  // value. Never throws.
  Result call(std::vector<nlohmann::json>&& params) const {
    if (!call_) return {std::nullopt, bindError_};
    try {
      return call_(fn_.get(), params);
    } catch (const std::exception& e) {
      return {std::nullopt,
              Error::make("native function failed: " + bound_detail::exceptionText(e))};
    } catch (...) {
      return {std::nullopt, Error::make("native function failed with an unknown exception")};
    }
  }

 private:
  template <class RawResult, class Fn, class... A>
  static Result invoke(Fn& fn, std::vector<nlohmann::json>& params, std::tuple<A...>*) {
    using R = std::remove_cvref_t<RawResult>;
    constexpr std::size_t n = sizeof...(A);
    using Values = std::tuple<std::remove_cvref_t<A>...>;
    constexpr bool variadic = [] {
      if constexpr (n == 0) {
        return false;
      } else {
        return bound_detail::IsVariadic<std::tuple_element_t<n - 1, Values>>::value;
      }
    }();
    constexpr std::size_t variadicCount =
        (std::size_t{0} + ... + (bound_detail::IsVariadic<std::remove_cvref_t<A>>::value ? 1 : 0));
    static_assert(variadicCount == 0 || (variadicCount == 1 && variadic),
                  "Variadic<T> must be the last parameter");

    constexpr bool shapeCheckedAtCall =
        bound_detail::ResultOf<R>::shape == bound_detail::ResultShape::secondNotError;
    if constexpr (shapeCheckedAtCall) {
      return {std::nullopt, Error::make("second return value must be an error")};
    } else {
      const std::size_t k = params.size();
      if (variadic ? k + 1 < n : k != n)
        return {std::nullopt, Error::make("function arguments mismatch")};

      Values values{};
      Error readError;
      readAll(params, values, readError, std::make_index_sequence<n>{});
      if (readError) return {std::nullopt, readError};

      auto callIt = [&]() -> decltype(auto) {
        return std::apply([&](auto&... v) -> decltype(auto) { return fn(static_cast<A&&>(v)...); },
                          values);
      };
      constexpr auto shape = bound_detail::ResultOf<R>::shape;
      if constexpr (shape == bound_detail::ResultShape::none) {
        callIt();
        return {};
      } else if constexpr (shape == bound_detail::ResultShape::error) {
        Error e = unwrapSingle(callIt());
        return {std::nullopt, std::move(e)};
      } else if constexpr (shape == bound_detail::ResultShape::value) {
        return encode(unwrapSingle(callIt()));
      } else {  // valueAndError
        auto results = callIt();
        const Error& e = std::get<1>(results);
        if (e) return {std::nullopt, e};
        return encode(std::get<0>(std::move(results)));
      }
    }
  }

  // A result written as std::tuple<T> is the single result T.
  template <class T>
  static decltype(auto) unwrapSingle(T&& v) {
    if constexpr (bound_detail::IsSingleTuple<std::remove_cvref_t<T>>::value) {
      return std::get<0>(std::forward<T>(v));
    } else {
      return std::forward<T>(v);
    }
  }

  template <class T>
  static Result encode(T&& value) {
    std::string text;
    if (Error e = bound_detail::writeValue(std::forward<T>(value), &text)) return {std::nullopt, e};
    return {std::move(text), Error()};
  }

  template <class Values, std::size_t... I>
  static void readAll(std::vector<nlohmann::json>& params, Values& values, Error& error,
                      std::index_sequence<I...>) {
    // Stops at the first element that cannot be read.
    (void)((readOne<I>(params, values, error)) && ...);
  }

  template <std::size_t I, class Values>
  static bool readOne(std::vector<nlohmann::json>& params, Values& values, Error& error) {
    using T = std::tuple_element_t<I, Values>;
    T& slot = std::get<I>(values);
    if constexpr (bound_detail::IsVariadic<T>::value) {
      for (std::size_t j = I; j < params.size(); ++j) {
        typename decltype(slot.values)::value_type item{};
        if (Error e = bound_detail::readValue(params[j], item)) {
          error = std::move(e);
          return false;
        }
        slot.values.push_back(std::move(item));
      }
      return true;
    } else {
      if (Error e = bound_detail::readValue(params[I], slot)) {
        error = std::move(e);
        return false;
      }
      return true;
    }
  }

  Error bindError_;
  // The function object, shared by copies of this BoundFunction, and the
  // one instantiation of invoke() that knows its type: a plain call through
  // a pointer, with no std::function wrapper in between.
  std::shared_ptr<void> fn_;
  Result (*call_)(void* fn, std::vector<nlohmann::json>& params) = nullptr;
};

}  // namespace mirovela
