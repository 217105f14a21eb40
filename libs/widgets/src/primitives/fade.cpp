/*
 * Gives each LinearFade a table for its factor, shared within the thread and replaced in rotation
 * when none matches.
 */
#include "tambrelo/widgets/primitives/fade.hpp"

#include <cstring>

namespace tambrelo::widgets {
namespace {

constexpr std::size_t kKeptFactors = 8;

struct Tables {
  std::array<LinearFade::Table, kKeptFactors> tables;
  std::size_t next = 0;  // the one replaced next
};

// Comparing bits lets a NaN factor find its own table again and keeps 0.0 apart from -0.0.
bool same_factor(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

LinearFade::LinearFade(float k) : k_(k) {
  thread_local Tables kept;
  for (Table& t : kept.tables) {
    if (t.used && same_factor(t.k, k)) {
      table_ = &t;
      return;
    }
  }
  table_ = &kept.tables[kept.next];
  kept.next = (kept.next + 1) % kKeptFactors;
  table_->k = k;
  table_->used = true;
  table_->channels.fill(-1);
  table_->alphas.fill(-1);
}

}  // namespace tambrelo::widgets
