#pragma once
// Per-identity memory of the context, typed: each entry is keyed by an
// identity and the value's type, so reading an identity with another type
// finds nothing.
//
// Temporary entries hold what widgets keep between frames (transitions, the
// installed theme, popup and edit state). An entry that is neither read nor
// written for max_idle_frames frames and max_idle_seconds seconds of input
// time is collected at the end of a frame, unless it was inserted as kept
// (what must last as long as the context, such as the installed theme).
// Persistent entries stay until they are removed. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "tambrelo/toolkit/id.hpp"

namespace tambrelo::toolkit {

struct MemoryOptions {
  std::uint64_t max_idle_frames = 60;
  double max_idle_seconds = 10.0;
};

class Memory {
 public:
  explicit Memory(MemoryOptions options = {}) : options_(options) {}
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Temporary entries.
  template <class T>
  T* temp_ptr(Id id) {
    return ptr<T>(id, false);
  }
  template <class T>
  std::optional<T> get_temp(Id id) {
    return get<T>(id, false);
  }
  template <class T>
  T& insert_temp(Id id, T value) {
    return put<T>(id, false, std::move(value));
  }
  // A temporary entry that idle collection leaves alone; replacing it with
  // insert_temp makes it collectable again.
  template <class T>
  T& insert_temp_kept(Id id, T value) {
    return put<T>(id, false, std::move(value), true);
  }
  template <class T, class Make>
  T& temp_or_insert_with(Id id, Make make) {
    T* p = ptr<T>(id, false);
    return p ? *p : put<T>(id, false, make());
  }
  template <class T>
  bool remove_temp(Id id) {
    return erase(id, typeid(T), false);
  }
  void clear_temp();

  // Persistent entries.
  template <class T>
  T* persisted_ptr(Id id) {
    return ptr<T>(id, true);
  }
  template <class T>
  std::optional<T> get_persisted(Id id) {
    return get<T>(id, true);
  }
  template <class T>
  T& insert_persisted(Id id, T value) {
    return put<T>(id, true, std::move(value));
  }
  template <class T, class Make>
  T& persisted_or_insert_with(Id id, Make make) {
    T* p = ptr<T>(id, true);
    return p ? *p : put<T>(id, true, make());
  }
  template <class T>
  bool remove_persisted(Id id) {
    return erase(id, typeid(T), true);
  }

  std::size_t temp_count() const;
  std::size_t persisted_count() const;

  // Called by the context: the frame that accesses count as use in, and the
  // collection of idle temporary entries after it.
  void begin_frame(std::uint64_t frame_nr, double time);
  void collect_idle();

  const MemoryOptions& options() const { return options_; }
  void set_options(MemoryOptions options) { options_ = options; }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual void* get() = 0;
  };
  template <class T>
  struct Holder final : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    void* get() override { return &value; }
    T value;
  };
  struct Key {
    Id id;
    std::type_index type;
    bool persistent;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::unique_ptr<HolderBase> value;
    std::uint64_t last_frame = 0;
    double last_time = 0.0;
    bool kept = false;
  };

  template <class T>
  T* ptr(Id id, bool persistent) {
    return static_cast<T*>(find(id, typeid(T), persistent));
  }
  template <class T>
  std::optional<T> get(Id id, bool persistent) {
    T* p = ptr<T>(id, persistent);
    return p ? std::optional<T>(*p) : std::nullopt;
  }
  template <class T>
  T& put(Id id, bool persistent, T value, bool kept = false) {
    return *static_cast<T*>(insert(id, typeid(T), persistent, std::make_unique<Holder<T>>(std::move(value)), kept));
  }

  void* find(Id id, std::type_index type, bool persistent);
  void* insert(Id id, std::type_index type, bool persistent, std::unique_ptr<HolderBase> value, bool kept);
  bool erase(Id id, std::type_index type, bool persistent);

  MemoryOptions options_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::uint64_t frame_nr_ = 0;
  double time_ = 0.0;
};

}  // namespace tambrelo::toolkit
