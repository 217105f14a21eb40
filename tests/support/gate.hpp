#pragma once
// A gate that test threads wait at until the test opens it; shared, since a
// waiting thread may outlive the test's scope.

#include <condition_variable>
#include <mutex>

namespace tambrelo::test {

struct Gate {
  std::mutex mutex;
  std::condition_variable signal;
  bool open = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    signal.wait(lock, [&] { return open; });
  }
};

}  // namespace tambrelo::test
