/*
 * Keeps a process-wide pointer to the contract in force, not a copy, so a contract that is set
 * must outlive every later read.
 */
#include "audio/bank/program_contract.hpp"

namespace tambrelo {
namespace {

const PinnedBankContract* chosen_contract = nullptr;

}  // namespace

const PinnedBankContract& program_bank_contract() noexcept {
  return chosen_contract != nullptr ? *chosen_contract : production_bank_contract();
}

void set_program_bank_contract(const PinnedBankContract& contract) noexcept { chosen_contract = &contract; }

}  // namespace tambrelo
