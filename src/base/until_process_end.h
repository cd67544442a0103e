// An object that lives until the process ends: made once, never destroyed.
// For state that the system's windows, callbacks and other threads may
// still reach while the process winds down, where tearing it down would
// only race them. Saying so in the type replaces an owner that releases
// itself in its destructor.
//
// Portable: no platform headers here.
#pragma once

#include <memory>
#include <utility>

namespace mirovela {

template <class T>
class UntilProcessEnd {
 public:
  template <class... Args>
  static UntilProcessEnd make(Args&&... args) {
    return UntilProcessEnd(new T(std::forward<Args>(args)...));
  }
  // Takes over an object made elsewhere; it is never deleted.
  explicit UntilProcessEnd(std::unique_ptr<T> object) : object_(object.release()) {}

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  T* get() const { return object_; }

 private:
  explicit UntilProcessEnd(T* object) : object_(object) {}
  T* object_;
};

}  // namespace mirovela
