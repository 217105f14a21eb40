/*
 * Builds a zero-filled float or double signal store from a timing plan, and stops the program when
 * the plan's total size or ring length differs from the one the caller passed.
 */
#include "tambrelo/synth/modular/signal_history.hpp"

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

template <class T>
BasicSignalHistory<T>::BasicSignalHistory(const TimingPlan& plan, std::size_t total, std::size_t ring_length)
    : ring_length_(ring_length), mask_(ring_length - 1), gate_base_(plan.gate_base) {
  if (plan.history_size != total) {
    stop_program_fmt("signal history sizes must agree: {} != {}", plan.history_size, total);
  }
  // Checked separately because mask_ derives from it: length 8 gives mask 7.
  if (plan.ring_length != ring_length) {
    stop_program_fmt("signal history ring lengths must agree: {} != {}", plan.ring_length, ring_length);
  }
  values_.assign(total, T{0});
}

template class BasicSignalHistory<float>;
template class BasicSignalHistory<double>;

}  // namespace tambrelo
