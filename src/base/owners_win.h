// Owners for what Windows and COM hand over: a kernel handle, a COM
// interface pointer, a text allocated with CoTaskMemAlloc. One type per
// kind; each frees what it holds when it goes and can be moved.
//
// Windows only.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace mirovela {

// One kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }

  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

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

// A text that COM allocated for us, freed with CoTaskMemFree.
class CoTaskText {
 public:
  CoTaskText() = default;
  ~CoTaskText() { CoTaskMemFree(p_); }
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  CoTaskText(CoTaskText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CoTaskText& operator=(CoTaskText&& o) noexcept {
    if (this != &o) CoTaskMemFree(std::exchange(p_, std::exchange(o.p_, nullptr)));
    return *this;
  }

  // For out parameters that hand over a text.
  wchar_t** put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_; }

 private:
  wchar_t* p_ = nullptr;
};

}  // namespace mirovela
