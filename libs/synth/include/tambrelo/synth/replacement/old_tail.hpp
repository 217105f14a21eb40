#pragma once
// Old-tail slots: reserved per track when the engine is built (none by
// default) and filled by the replacement commit. An occupied slot holds the
// mapped reference of the request entry that now carries the replaced
// instrument; releasing the slot drops the reference, and the request goes
// back to its owner once its last reference is gone.

#include <utility>

#include "tambrelo/realtime/owned_mailbox.hpp"
#include "tambrelo/synth/replacement/replacement_request.hpp"

namespace tambrelo {

using EntryRef = MappedRef<ReplacementRequest>;

class OldTailSlot {
 public:
  OldTailSlot() = default;

  bool occupied() const noexcept { return static_cast<bool>(ref_); }
  OldTail* tail() const noexcept { return ref_ ? &ref_->old_tail : nullptr; }
  // A mapping continuation's entry never belongs in old-tail storage; the
  // render loop stops the program when it finds one.
  bool holds_mapping_owner() const noexcept { return ref_ && ref_->continuation(); }

  // Releases any occupant first.
  void occupy(EntryRef ref) noexcept { ref_ = std::move(ref); }
  // Empties the slot and drops its reference.
  void release() noexcept { ref_.release(); }

 private:
  EntryRef ref_;
};

}  // namespace tambrelo
