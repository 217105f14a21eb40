#pragma once
// The contract of the fixture bank that the build writes: what a fixture
// build of the program is linked with in place of the production contract.
// Never installed.

#include "audio/bank/pinned_contract.hpp"

namespace tambrelo {

const PinnedBankContract& fixture_bank_contract();

}  // namespace tambrelo
