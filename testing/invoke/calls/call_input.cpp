#include "call_input.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace kwd_invoke {

namespace {

// One epoll set per thread, made on its first wait: the input (exclusive) and the end signal.
class ThreadWait {
 public:
  ~ThreadWait() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  void wait(int input, int wake_all) {
    if (epoll_ >= 0 || open(input, wake_all)) {
      epoll_event ready[2];
      while (::epoll_wait(epoll_, ready, 2, -1) < 0 && errno == EINTR) {
      }
      return;
    }
    // No epoll set of its own (out of descriptors): a shared wait, which a line ends for every waiter.
    pollfd either[2] = {{input, POLLIN, 0}, {wake_all, POLLIN, 0}};
    while (::poll(either, 2, -1) < 0 && errno == EINTR) {
    }
  }

 private:
  bool open(int input, int wake_all) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    epoll_event on_input{EPOLLIN | EPOLLEXCLUSIVE, {}};
    epoll_event on_end{EPOLLIN, {}};
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, input, &on_input) == 0 &&
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_all, &on_end) == 0)
      return true;
    ::close(std::exchange(epoll_, -1));
    return false;
  }
  int epoll_ = -1;
};

// A regular file (or /dev/null) cannot be waited on, and a read of it never waits for long.
bool can_wait_on(int fd) {
  const int probe = ::epoll_create1(EPOLL_CLOEXEC);
  if (probe < 0) return false;
  epoll_event ev{EPOLLIN, {}};
  const bool ok = ::epoll_ctl(probe, EPOLL_CTL_ADD, fd, &ev) == 0;
  ::close(probe);
  return ok;
}

}  // namespace

CallInput::CallInput(int fd)
    : fd_(fd), wake_all_(::eventfd(0, EFD_CLOEXEC)), pollable_(wake_all_ >= 0 && can_wait_on(fd)), reader_(fd) {}

CallInput::~CallInput() {
  if (wake_all_ >= 0) ::close(wake_all_);
}

bool CallInput::enter() {
  std::lock_guard lock(mutex_);
  if (all_taken_ || joined_ >= KEPT_WAITING) return false;
  ++joined_;
  return true;
}

bool CallInput::leave_to_run() {
  std::lock_guard lock(mutex_);
  // A whole line already read wakes no waiter (the input may hold nothing more for ever): it needs a
  // thread awake to take it, and the others may all be asleep.
  if (all_taken_ || (joined_ > 1 && !reader_.holds_line())) {
    --joined_;
    return true;
  }
  return false;  // the caller's place goes to the thread it starts
}

bool CallInput::readable_now() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // data, the end, or an error: a read will not wait
}

std::optional<CallInput::Line> CallInput::next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto text = reader_.take()) {
      ++in_hand_;
      return Line{++line_no_, std::move(*text)};
    }
    if (reader_.ended()) break;
    // One thread reads at a time (under the lock), and only what is there; the others wait outside it.
    if (!pollable_ || readable_now()) {
      reader_.fill();
      if (reader_.ended() && wake_all_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_all_, &one, sizeof one);
      }
      continue;
    }
    lock.unlock();
    static thread_local ThreadWait waiting;
    waiting.wait(fd_, wake_all_);
    lock.lock();
  }
  --joined_;
  all_taken_ = true;
  taken_.notify_all();
  return std::nullopt;
}

void CallInput::handed() {
  std::lock_guard lock(mutex_);
  if (--in_hand_ == 0 && all_taken_) taken_.notify_all();
}

void CallInput::wait_taken() {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [&] { return all_taken_ && in_hand_ == 0; });
}

}  // namespace kwd_invoke
