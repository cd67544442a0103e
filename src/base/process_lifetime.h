// An object that lives until the process ends: it is never destroyed, on
// purpose, because code runs inside it or calls back into it up to the
// very end (a DLL image mapped from memory, for one). Saying so in the type
// keeps such an owner from reading like a leak or a forgotten release().
//
// Portable: no platform headers here.
#pragma once

#include <memory>
#include <utility>

namespace mirovela {

template <class T>
class ProcessLifetime {
 public:
  explicit ProcessLifetime(std::unique_ptr<T> object) : object_(object.release()) {}

  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

  ProcessLifetime(const ProcessLifetime&) = delete;
  ProcessLifetime& operator=(const ProcessLifetime&) = delete;

 private:
  T* object_;  // owned, and deliberately never deleted
};

}  // namespace mirovela
