// Run under the asan test preset's options. Heap blocks referenced from the
// thread-locals of a library loaded at run time, on the main thread and on a
// thread still running at exit, are not reported, and the exit check
// completes (exit status 0), also when that thread's block starts 16 bytes
// into a page, where the runtime's interception of __tls_get_addr takes the
// allocator's chunk header for a C library header and the check's tracer
// faults. With the argument "leak" one block nothing references is allocated
// too, and the exit check must report it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {
void* volatile lost = nullptr;
}

int main(int argc, char** argv) {
  void* library = ::dlopen(TAMBRELO_THREAD_LOCAL_SLOT, RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", TAMBRELO_THREAD_LOCAL_SLOT, ::dlerror());
    return 2;
  }
  auto* hold = reinterpret_cast<void (*)(std::size_t)>(::dlsym(library, "hold_in_thread_local"));
  auto* block = reinterpret_cast<void* (*)()>(::dlsym(library, "thread_local_block"));
  if (hold == nullptr || block == nullptr) return 2;
  hold(1000);

  // Each new thread's block comes further along the allocator's region, so
  // one of the first few hundred starts 16 bytes into a page; that thread
  // stays, the others end.
  bool kept = false;
  for (int attempt = 0; attempt < 4096 && !kept; ++attempt) {
    std::promise<bool> placed;
    std::future<bool> answer = placed.get_future();
    std::thread worker([=, placed = std::move(placed)]() mutable {
      hold(2000);
      const bool misread = reinterpret_cast<std::uintptr_t>(block()) % 4096 == 16;
      placed.set_value(misread);
      if (misread) {
        for (;;) ::pause();
      }
    });
    kept = answer.get();
    if (kept) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  if (!kept) {
    std::fprintf(stderr, "no thread's block started 16 bytes into a page\n");
    return 3;
  }
  if (argc > 1 && std::strcmp(argv[1], "leak") == 0) {
    lost = std::malloc(3000);
    lost = nullptr;
  }
  return 0;
}
