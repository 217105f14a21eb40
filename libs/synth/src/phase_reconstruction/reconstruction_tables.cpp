/*
 * Builds the Lagrange kernel, the decimator kernels and the sine table, and hands them with the
 * optional reservation to one shared block.
 */
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"

namespace tambrelo::reconstruction {

SharedBlock<ReconstructionTables> ReconstructionTables::build(std::optional<SynthesisReservation> reservation) {
  ReconstructionTables tables;
  tables.lagrange = LagrangeKernel::build();
  tables.decimator = DecimatorKernels::design();
  tables.sine = SineTable::build();
  return SharedBlock<ReconstructionTables>::new_reserved(std::move(reservation), tables);
}

}  // namespace tambrelo::reconstruction
