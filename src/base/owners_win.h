// Owners for what Windows and COM hand over. One template per kind: a
// resource that one owner frees (UniqueResource, with the traits of each
// resource: a kernel handle, a module, a text from CoTaskMemAlloc or from
// LocalAlloc), and a counted COM reference (ComPtr). Each frees what it
// holds when it goes and can be moved; nothing else in the program frees
// these by hand.
//
// Windows only.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace mirovela {

// Owns one value of Traits::Value. Traits gives none() (the empty value),
// valid(v) (whether v is something to free) and free(v).
template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value v) : v_(v) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& o) noexcept : v_(std::exchange(o.v_, Traits::none())) {}
  UniqueResource& operator=(UniqueResource&& o) noexcept {
    if (this != &o) reset(std::exchange(o.v_, Traits::none()));
    return *this;
  }

  bool valid() const { return Traits::valid(v_); }
  explicit operator bool() const { return valid(); }
  Value get() const { return v_; }
  // Frees what is held, then holds v.
  void reset(Value v = Traits::none()) {
    if (Traits::valid(v_)) Traits::free(v_);
    v_ = v;
  }
  // Gives up ownership: the value is the caller's to free, or to keep for
  // good.
  Value release() { return std::exchange(v_, Traits::none()); }
  // For out parameters that hand over a value: frees what is held first.
  Value* put() {
    reset();
    return &v_;
  }

 private:
  Value v_ = Traits::none();
};

struct KernelHandleTraits {
  using Value = HANDLE;
  static Value none() { return nullptr; }
  // Null and INVALID_HANDLE_VALUE both mean none.
  static bool valid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void free(Value h) { CloseHandle(h); }
};

struct ModuleTraits {
  using Value = HMODULE;
  static Value none() { return nullptr; }
  static bool valid(Value m) { return m != nullptr; }
  static void free(Value m) { FreeLibrary(m); }
};

struct CoTaskTextTraits {
  using Value = wchar_t*;
  static Value none() { return nullptr; }
  static bool valid(Value p) { return p != nullptr; }
  static void free(Value p) { CoTaskMemFree(p); }
};

struct LocalTextTraits {
  using Value = wchar_t*;
  static Value none() { return nullptr; }
  static bool valid(Value p) { return p != nullptr; }
  static void free(Value p) { LocalFree(p); }
};

// One kernel handle.
using ScopedHandle = UniqueResource<KernelHandleTraits>;
// One reference to a loaded module (LoadLibrary's).
using ScopedModule = UniqueResource<ModuleTraits>;
// A text that COM allocated for us, freed with CoTaskMemFree.
using CoTaskText = UniqueResource<CoTaskTextTraits>;
// A text that the system allocated with LocalAlloc (FormatMessage's),
// freed with LocalFree.
using LocalText = UniqueResource<LocalTextTraits>;

// One reference to a COM object. Copies take a reference of their own.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes an extra reference.
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out parameters that hand over a reference.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace mirovela
