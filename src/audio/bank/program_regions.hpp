#pragma once
// The default program's regions, as manifest validation hands them to file
// verification and assembly, and the two selectors it is built with.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/bank/manifest.hpp"

namespace tambrelo {

struct DefaultProgramRegions {
  std::string name;                       // the default program's display name
  std::vector<RegionDescriptor> regions;  // ordered by index, 0, 1, 2, ...
  std::set<std::string> samples;          // the regions' sample paths, byte order
};

// The programs marked default, in manifest order.
std::vector<const ProgramDescriptor*> collect_default_programs(std::span<const ProgramDescriptor> programs);

// Copies of the regions whose program is `program_id` (byte for byte), in
// manifest order.
std::vector<RegionDescriptor> collect_program_regions(std::span<const RegionDescriptor> regions,
                                                      std::string_view program_id);

}  // namespace tambrelo
