#pragma once
// The hooks a bank load reports through. Both are called on the loading
// thread only: progress with a percent that never falls over one run (1 up
// to at most 100) and a short stage text; cancel at fixed points (before
// each file or sample), never in a waiting loop.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tambrelo {

using DiscoveryProgress = std::function<void(std::uint8_t percent, std::string_view message)>;
using DiscoveryCancel = std::function<bool()>;

// A cancelled load travels as this error text and is recognised by comparing
// the text exactly.
inline constexpr std::string_view kDiscoveryCancelledText = "tambrelo piano-bank discovery cancelled";

}  // namespace tambrelo
