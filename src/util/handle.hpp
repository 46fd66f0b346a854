// One move-only owner for every C handle (sqlite3, CURL, EVP_*, GObject...).
#pragma once

#include <utility>

namespace norvale {

// `Deleter` is a stateless callable taking T*; it is only called on non-null.
template <class T, auto Deleter>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T* raw) : raw_(raw) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  ~Handle() { Reset(); }

  T* get() const { return raw_; }
  T* release() { return std::exchange(raw_, nullptr); }
  explicit operator bool() const { return raw_ != nullptr; }
  void Reset(T* raw = nullptr) {
    if (raw_ != nullptr) Deleter(raw_);
    raw_ = raw;
  }

 private:
  T* raw_ = nullptr;
};

}  // namespace norvale
