#pragma once
// A change to a running modular instrument, carried as the payload of a
// kind-0 instrument event: its u64 sub-kind first, then the kind's record.
// Plain bytes in and out, so it crosses the engine's queues by copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/modular/patch_ids.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"

namespace tambrelo {

// A node parameter: the node id in the low 32 bits, the parameter code of its
// kind's catalogue in the next 16.
struct ParameterReference {
  std::uint64_t bits = 0;

  static constexpr ParameterReference of(NodeId node, std::uint16_t code) noexcept {
    return {static_cast<std::uint64_t>(node.value) | (static_cast<std::uint64_t>(code) << 32)};
  }
  constexpr NodeId node() const noexcept { return NodeId{static_cast<std::uint32_t>(bits)}; }
  constexpr std::uint16_t code() const noexcept { return static_cast<std::uint16_t>(bits >> 32); }
};

// The records of the kinds, in the order their fields are sent.
struct NodeParameter32 {
  float value = 0.0f;
  ParameterReference reference;
};
struct NodeParameter64 {
  double value = 0.0;
  ParameterReference reference;
};
struct Macro32 {
  std::uint32_t macro = 0;
  float value = 0.0f;
};
struct Macro64 {
  double value = 0.0;
  std::uint32_t macro = 0;
};

struct ControlEvent {
  enum class Kind : std::uint64_t {
    Settings = 0,              // PerformanceSettings, override reference off
    SettingsWithOverride = 1,  // PerformanceSettings, override reference on
    Parameter32 = 2,           // NodeParameter32
    Parameter64 = 3,           // NodeParameter64
    Macro32 = 4,               // Macro32
    Macro64 = 5,               // Macro64
    Envelope = 6,              // AmplitudeSettings
    Expression = 7,            // ChannelExpression
    Tuning = 8,                // PerformanceTuning
    Mono = 9,                  // MonoSettings
    Field = 10,                // FieldUpdate
  };
  static constexpr std::size_t kPayloadBytes = kInstrumentEventPayloadBytes - sizeof(std::uint64_t);

  // The sub-kind as two words, so that the record packs into the event's
  // payload without padding.
  std::array<std::uint32_t, 2> sub_kind{};
  std::array<std::byte, kPayloadBytes> payload{};

  template <class Record>
  static ControlEvent make(Kind kind, const Record& record) noexcept {
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(sizeof(Record) <= kPayloadBytes, "record does not fit a control event");
    ControlEvent event;
    const auto k = static_cast<std::uint64_t>(kind);
    std::memcpy(event.sub_kind.data(), &k, sizeof(k));
    std::memcpy(event.payload.data(), &record, sizeof(Record));
    return event;
  }

  std::uint64_t kind_number() const noexcept {
    std::uint64_t k = 0;
    std::memcpy(&k, sub_kind.data(), sizeof(k));
    return k;
  }

  template <class Record>
  Record read() const noexcept {
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(sizeof(Record) <= kPayloadBytes);
    Record record;
    std::memcpy(&record, payload.data(), sizeof(Record));
    return record;
  }

  InstrumentEvent as_instrument_event() const noexcept {
    return InstrumentEvent::make(InstrumentEventKind::Modular, *this);
  }
  static ControlEvent from(const InstrumentEvent& event) noexcept { return event.read<ControlEvent>(); }
};
static_assert(sizeof(ControlEvent) == kInstrumentEventPayloadBytes);
static_assert(std::is_trivially_copyable_v<ControlEvent>);
static_assert(static_cast<std::uint64_t>(ControlEvent::Kind::Expression) == kControlEventChannelExpression);

}  // namespace tambrelo
