#pragma once
// The one immutable table set every reconstructed oscillator source of a
// prepared program reads, shared through one counted block.

#include <optional>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator_kernels.hpp"
#include "tambrelo/synth/phase_reconstruction/lagrange_kernel.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_table.hpp"

namespace tambrelo::reconstruction {

struct ReconstructionTables {
  LagrangeKernel lagrange;
  SineTable sine;
  DecimatorKernels decimator;

  // Builds the three tables (Lagrange, decimator, sine) into one block. A given
  // reservation must be exactly one allocation of the block's size, or the
  // program stops; building thread only.
  static SharedBlock<ReconstructionTables> build(std::optional<SynthesisReservation> reservation);
};

}  // namespace tambrelo::reconstruction
