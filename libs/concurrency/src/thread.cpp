/*
 * Runs a body on a std::thread and carries its outcome back through a Shared block owned by both
 * the thread and its handle. The new thread writes any failure first and the finished flag last;
 * join waits for the thread and then moves the failure text out. A handle that is destroyed or
 * assigned over detaches its thread instead of waiting for it.
 */
#include "tambrelo/concurrency/thread.hpp"

#include <exception>
#include <system_error>

#include "tambrelo/base/logging.hpp"
#include "tambrelo/base/thread_name.hpp"

namespace tambrelo {

Result<Thread> Thread::spawn(std::string name, ThreadBody body) {
  auto shared = std::make_shared<Shared>();
  // The logger is held by the thread itself: a detached thread may outlive
  // main and must not reach for static objects then.
  auto logger = log_target("tambrelo::concurrency::thread");
  try {
    std::thread thread([shared, logger, name, body = std::move(body)]() mutable {
      set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& error) {
        logger->error("thread '{}' panicked: {}", name, error.what());
        shared->failure = error.what();
      } catch (...) {
        logger->error("thread '{}' panicked: unknown exception", name);
        shared->failure = "unknown exception";
      }
      // The body's captures are released before the thread counts as finished.
      body.reset();
      // Pairs with the acquire load in is_finished: whoever reads true also sees the failure text
      // and the effects of releasing the captures.
      shared->finished.store(true, std::memory_order_release);
    });
    return Thread(std::move(name), std::move(thread), std::move(shared));
  } catch (const std::system_error& error) {
    // std::thread throws when the system cannot start a thread; the caller gets that as an error
    // result.
    return fail(error.code().message());
  }
}

Thread::Thread(std::string name, std::thread thread, std::shared_ptr<Shared> shared)
    : name_(std::move(name)), thread_(std::move(thread)), shared_(std::move(shared)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would call std::terminate, so the old
    // one is let go first.
    detach();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Thread::~Thread() { detach(); }

bool Thread::is_finished() const noexcept {
  // A handle without a shared block, such as one moved from, counts as finished.
  return shared_ == nullptr || shared_->finished.load(std::memory_order_acquire);
}

JoinResult Thread::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  JoinResult result;
  if (shared_ != nullptr) {
    result.failure = std::move(shared_->failure);
  }
  return result;
}

void Thread::detach() noexcept {
  if (thread_.joinable()) {
    thread_.detach();
  }
}

}  // namespace tambrelo
