#pragma once
// A mutex-guarded value that is marked poisoned when an exception escapes while it is held, so the
// commands' "poisoned lock" answers stay meaningful.
#include <expected>
#include <mutex>
#include <utility>

namespace korvane_drive_lib {

struct Poisoned {};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock. Returns Poisoned if an earlier holder failed; an exception thrown
  // by fn poisons the value and propagates.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, Poisoned> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Tests only: marks the value failed as if a holder had thrown.
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace korvane_drive_lib
