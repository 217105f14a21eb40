#pragma once
// The contract this program holds a found bank to: the published set's,
// unless the entry of a fixture build names its fixture bank's contract
// first. Written once at start-up, before any other thread exists; read by
// every bank discovery after that.

#include "audio/bank/pinned_contract.hpp"

namespace tambrelo {

const PinnedBankContract& program_bank_contract() noexcept;
void set_program_bank_contract(const PinnedBankContract& contract) noexcept;

}  // namespace tambrelo
