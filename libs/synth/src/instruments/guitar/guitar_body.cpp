#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"

#include <algorithm>

namespace tambrelo {

GuitarBody::GuitarBody(float sample_rate, float body_scale) noexcept
    : resonance1_(sample_rate),
      resonance2_(sample_rate),
      resonance3_(sample_rate),
      highpass_(sample_rate),
      lowpass_(sample_rate) {
  retune(body_scale);
  highpass_.set_cutoff_q(48.0f, 0.7f);
  lowpass_.set_cutoff_q(std::min(0.32f * lowpass_.sample_rate, 8500.0f), 0.7f);
}

void GuitarBody::retune(float body_scale) noexcept {
  resonance1_.set_cutoff_q(110.0f / body_scale, 6.5f);
  resonance2_.set_cutoff_q(205.0f / body_scale, 8.5f);
  resonance3_.set_cutoff_q(435.0f / body_scale, 7.0f);
}

void GuitarBody::clear() noexcept {
  for (Svf* filter : {&resonance1_, &resonance2_, &resonance3_, &highpass_, &lowpass_}) {
    filter->ic1eq = 0.0f;
    filter->ic2eq = 0.0f;
  }
}

}  // namespace tambrelo

namespace tambrelo {

SvfLanes GuitarBody::resonance_lanes() const noexcept {
  SvfLanes lanes{};
  const Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_};
  for (int n = 0; n < 3; ++n) {
    lanes.a1[n] = filters[n]->a1;
    lanes.a2[n] = filters[n]->a2;
    lanes.a3[n] = filters[n]->a3;
    lanes.k[n] = filters[n]->k;
    lanes.ic1eq[n] = filters[n]->ic1eq;
    lanes.ic2eq[n] = filters[n]->ic2eq;
  }
  return lanes;
}

void GuitarBody::store_resonance_lanes(const SvfLanes& lanes) noexcept {
  Svf* filters[] = {&resonance1_, &resonance2_, &resonance3_};
  for (int n = 0; n < 3; ++n) {
    filters[n]->ic1eq = lanes.ic1eq[n];
    filters[n]->ic2eq = lanes.ic2eq[n];
  }
}

}  // namespace tambrelo
