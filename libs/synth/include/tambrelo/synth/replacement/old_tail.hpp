#pragma once
// A replaced instrument that keeps sounding its release on its old track, with
// the latency line, gain and work model it had there. Old-tail slots are
// reserved per track when the engine is built (none by default) and filled by
// the replacement commit; the render loop renders every occupied slot after
// the track's own instrument and releases the slot once its instrument is
// silent with an empty latency line.

#include <cstdint>
#include <memory>
#include <optional>

#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/latency/track_alignment.hpp"

namespace tambrelo {

struct OldTail {
  std::unique_ptr<Instrument> instrument;
  TrackAlignment alignment;
  std::optional<WorkModel> work_model;
  Smoother gain;
  std::uint64_t generation = 0;  // the track's generation before the swap
};

// One reserved slot. It does not own its tail: the request that carries the
// tail lent it, and releasing the slot hands it back through `give_back`,
// which must neither free nor wait (it runs on the audio thread).
class OldTailSlot {
 public:
  using GiveBack = void (*)(void* lender, OldTail& tail) noexcept;

  OldTailSlot() = default;

  bool occupied() const noexcept { return tail_ != nullptr; }
  OldTail* tail() const noexcept { return tail_; }
  // The slot refers to a mapping continuation's owner, which never belongs in
  // old-tail storage; the render loop stops the program when it finds one.
  bool holds_mapping_owner() const noexcept { return mapping_owner_; }

  // Occupies an empty slot.
  void occupy(OldTail& tail, void* lender, GiveBack give_back, bool mapping_owner = false) noexcept {
    tail_ = &tail;
    lender_ = lender;
    give_back_ = give_back;
    mapping_owner_ = mapping_owner;
  }

  // Empties the slot and hands the tail back to its lender.
  void release() noexcept {
    if (tail_ == nullptr) return;
    OldTail* tail = tail_;
    tail_ = nullptr;
    mapping_owner_ = false;
    if (give_back_ != nullptr) give_back_(lender_, *tail);
  }

 private:
  OldTail* tail_ = nullptr;
  void* lender_ = nullptr;
  GiveBack give_back_ = nullptr;
  bool mapping_owner_ = false;
};

}  // namespace tambrelo
