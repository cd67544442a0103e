// A COM interface pointer that releases what it holds.
//
// Windows only.
#pragma once

#include <unknwn.h>

#include <utility>

namespace mirovela {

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
  wchar_t** put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  const wchar_t* get() const { return p_; }

 private:
  wchar_t* p_ = nullptr;
};

}  // namespace mirovela
