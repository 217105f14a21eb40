#pragma once
// Named threads with a finished test and a join that tells how the body
// ended. An exception escaping a body is caught, logged at error level and
// handed to join() as the thread's failure; invariant stops abort and never
// unwind. A Thread dropped without join() is detached.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

// A move-only callable with no arguments: what a thread runs.
class ThreadBody {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ThreadBody>>>
  ThreadBody(F&& body)  // implicit: bodies are written as lambdas at the call
      : impl_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(body))) {}
  ThreadBody(ThreadBody&&) noexcept = default;
  ThreadBody& operator=(ThreadBody&&) noexcept = default;

  void operator()() { impl_->run(); }
  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // Releases the callable and what it captured.
  void reset() noexcept { impl_.reset(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Holder final : Base {
    explicit Holder(F&& f) : body(std::move(f)) {}
    explicit Holder(const F& f) : body(f) {}
    void run() override { body(); }
    F body;
  };
  std::unique_ptr<Base> impl_;
};

struct JoinResult {
  // The failure text of a body that ended by an exception; none for a clean end.
  std::optional<std::string> failure;

  bool clean() const noexcept { return !failure.has_value(); }
};

class Thread {
 public:
  // Starts `body` on a new thread named `name` (the OS keeps 15 bytes, logs
  // the full name). The error is the operating system's text; the body and
  // what it captured are then released on the calling thread.
  static Result<Thread> spawn(std::string name, ThreadBody body);

  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  const std::string& name() const noexcept { return name_; }

  // True once the body has returned or failed.
  bool is_finished() const noexcept;

  // Waits for the end of the body. Call at most once, and not after detach().
  JoinResult join();

  void detach() noexcept;

 private:
  struct Shared {
    std::atomic<bool> finished{false};
    std::optional<std::string> failure;  // written before `finished`
  };

  Thread(std::string name, std::thread thread, std::shared_ptr<Shared> shared);

  std::string name_;
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// How a component starts its threads; Thread::spawn, or a test's own.
using ThreadStarter = std::function<Result<Thread>(std::string name, ThreadBody body)>;

}  // namespace tambrelo
