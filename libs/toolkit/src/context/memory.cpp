#include "tambrelo/toolkit/memory.hpp"

#include <cmath>

namespace tambrelo::toolkit {

// Identities are hashes already; the type is left to the key's equality (an
// identity is rarely used with two types), since hashing a type hashes its
// name on every lookup.
std::size_t Memory::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<Id>{}(k.id);
  return k.persistent ? ~h : h;
}

void* Memory::find(Id id, std::type_index type, bool persistent) {
  auto it = entries_.find(Key{id, type, persistent});
  if (it == entries_.end()) {
    return nullptr;
  }
  it->second.last_frame = frame_nr_;
  it->second.last_time = time_;
  return it->second.value->get();
}

void* Memory::insert(Id id, std::type_index type, bool persistent, std::unique_ptr<HolderBase> value, bool kept) {
  Entry& e = entries_[Key{id, type, persistent}];
  e.value = std::move(value);
  e.kept = kept;
  e.last_frame = frame_nr_;
  e.last_time = time_;
  return e.value->get();
}

bool Memory::erase(Id id, std::type_index type, bool persistent) {
  return entries_.erase(Key{id, type, persistent}) > 0;
}

void Memory::clear_temp() {
  std::erase_if(entries_, [](const auto& kv) { return !kv.first.persistent; });
}

std::size_t Memory::temp_count() const {
  std::size_t n = 0;
  for (const auto& kv : entries_) {
    n += kv.first.persistent ? 0 : 1;
  }
  return n;
}

std::size_t Memory::persisted_count() const { return entries_.size() - temp_count(); }

void Memory::begin_frame(std::uint64_t frame_nr, double time) {
  frame_nr_ = frame_nr;
  // A clock that went backwards must not make every entry look fresh forever.
  time_ = std::isfinite(time) ? time : time_;
}

void Memory::collect_idle() {
  std::erase_if(entries_, [this](const auto& kv) {
    const Entry& e = kv.second;
    if (kv.first.persistent || e.kept) {
      return false;
    }
    bool idle_frames = frame_nr_ >= e.last_frame && frame_nr_ - e.last_frame > options_.max_idle_frames;
    bool idle_time = time_ - e.last_time > options_.max_idle_seconds;
    return idle_frames && idle_time;
  });
}

}  // namespace tambrelo::toolkit
