/*
 * Two linear filters over a bank's descriptor lists, both keeping the input order and giving an
 * empty vector when nothing matches.
 */
#include "audio/bank/program_regions.hpp"

namespace tambrelo {

std::vector<const ProgramDescriptor*> collect_default_programs(std::span<const ProgramDescriptor> programs) {
  std::vector<const ProgramDescriptor*> found;
  found.reserve(4);
  for (const ProgramDescriptor& program : programs) {
    // The result points into the caller's span, so those descriptors must stay in place while it
    // is used.
    if (program.is_default) found.push_back(&program);
  }
  return found;
}

std::vector<RegionDescriptor> collect_program_regions(std::span<const RegionDescriptor> regions,
                                                      std::string_view program_id) {
  std::vector<RegionDescriptor> found;
  found.reserve(4);
  for (const RegionDescriptor& region : regions) {
    if (region.program == program_id) found.push_back(region);
  }
  return found;
}

}  // namespace tambrelo
