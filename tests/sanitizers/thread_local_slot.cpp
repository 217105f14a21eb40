// A library the leak check probe loads at run time: its thread-locals live in
// a block the C library allocates for each thread on first use.
#include <cstddef>
#include <cstdlib>

namespace {
thread_local void* held = nullptr;
}

extern "C" void hold_in_thread_local(std::size_t bytes) { held = std::malloc(bytes); }

// The calling thread's block (its only thread-local is at its start).
extern "C" void* thread_local_block() { return &held; }
