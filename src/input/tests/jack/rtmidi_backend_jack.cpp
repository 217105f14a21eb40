// The RtMidi backend against the machine's MIDI system, with a virtual
// keyboard port: listing, connecting by name, bytes arriving exactly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "input/devices/rtmidi_backend.hpp"
#include "input/tests/virtual_midi_port.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

class RtMidiSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::midi_system_missing();
    // A machine without a MIDI system fails the test here, with the helper's text as the reason,
    // instead of skipping it.
    ASSERT_TRUE(missing.empty()) << missing;
    auto [p, c] = make_midi_ring();
    producer = std::move(p);
    consumer = std::move(c);
  }

  // Matches by substring, because the system may list a port under a longer name than the one the
  // keyboard was given.
  std::optional<MidiPortEntry> listed(const std::string& port) {
    Result<std::vector<MidiPortEntry>> ports = backend.list_ports();
    EXPECT_TRUE(ports.has_value());
    for (const MidiPortEntry& entry : *ports) {
      if (entry.name.find(port) != std::string::npos) return entry;
    }
    return std::nullopt;
  }

  // Records until `count` have arrived.
  std::vector<MidiRecord> receive(std::size_t count) {
    std::vector<MidiRecord> records;
    std::array<MidiRecord, 16> chunk{};
    (void)test::eventually([&] {
      const std::uint64_t n = consumer.pop_slice(chunk);
      records.insert(records.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      return records.size() >= count;
    });
    // The outcome of the wait is ignored, so this can hold fewer than `count` records after a
    // timeout, or more if one pop brings extras. Callers check the size.
    return records;
  }

  RtMidiBackend backend;
  MidiRing::Producer producer;
  MidiRing::Consumer consumer;
};

TEST_F(RtMidiSystem, ListsConnectsByNameAndDeliversTheBytes) {
  test::VirtualMidiKeyboard keyboard(test::unique_port_name("backend-keys"));
  const std::optional<MidiPortEntry> entry = listed(keyboard.port());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->id, "midi:" + entry->name);

  // Opens a second client, separate from the one kept for listing. The tag 5 is looked for in
  // every record below.
  Result<MidiPortEntry> connected = backend.connect(keyboard.port(), producer, 5);
  ASSERT_TRUE(connected.has_value()) << connected.error().message;
  EXPECT_EQ(*connected, *entry);

  // The link stands once a message crosses it: a probe goes out, a period at
  // a time, until one arrives; what arrived is dropped.
  ASSERT_TRUE(test::eventually([&] {
    keyboard.send({0x80, 0, 0});
    keyboard.flush();
    return consumer.size() > 0;
  }));
  // Probes may still be under way. They are flushed and popped before the real messages, or they
  // would take the first places in `records` and shift each comparison.
  keyboard.flush();
  for (std::array<MidiRecord, 16> drained{}; consumer.pop_slice(drained) > 0;) {
  }
  keyboard.send({0x90, 60, 100});
  keyboard.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  keyboard.send({0xB0, 64, 127});
  keyboard.send({0xC3, 9});
  const std::vector<MidiRecord> records = receive(4);
  ASSERT_EQ(records.size(), 4u);
  // A record keeps at most three bytes: the six-byte SysEx arrives as its first three with length
  // 3, and the two-byte Program Change is padded with a zero and has length 2.
  const std::array<std::array<std::uint8_t, 3>, 4> bytes = {
      {{0x90, 60, 100}, {0xF0, 0x7E, 0x7F}, {0xB0, 64, 127}, {0xC3, 9, 0}}};
  const std::array<std::uint8_t, 4> lengths = {3, 3, 3, 2};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].bytes, bytes[i]) << i;
    EXPECT_EQ(records[i].length, lengths[i]) << i;
    EXPECT_EQ(records[i].tag, 5u) << i;
    if (i > 0) {
      EXPECT_GE(records[i].timestamp, records[i - 1].timestamp) << i;
    }
  }
  EXPECT_EQ(producer.extension().dropped.load(), 0u);

  // `receive` has emptied the ring, so a size above zero here could only come from a callback that
  // outlived the connection.
  backend.disconnect();
  keyboard.send({0x80, 60, 0});
  keyboard.flush();
  EXPECT_EQ(consumer.size(), 0u);
}

// One backend lists every 2 s for the program's life: a port that appears
// after its first listing must reach a later one.
TEST_F(RtMidiSystem, APortThatAppearsLaterJoinsTheListing) {
  const std::string name = test::unique_port_name("backend-arriving");
  // This listing makes the backend open its client before the keyboard exists, so the later one
  // shows that a kept client notices new ports.
  EXPECT_FALSE(listed(name).has_value());
  test::VirtualMidiKeyboard keyboard(name);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(listed(keyboard.port()).has_value());
}

TEST_F(RtMidiSystem, AClosedPortLeavesTheListing) {
  test::VirtualMidiKeyboard keyboard(test::unique_port_name("backend-leaving"));
  ASSERT_TRUE(listed(keyboard.port()).has_value());
  keyboard.close();
  // Polled, since the system may take a moment to drop the port.
  EXPECT_TRUE(test::eventually([&] { return !listed(keyboard.port()).has_value(); }));
  const Result<MidiPortEntry> connected = backend.connect(keyboard.port(), producer, 1);
  ASSERT_FALSE(connected.has_value());
  // The selector's own error is passed on as it is, without the "could not connect MIDI device"
  // prefix.
  EXPECT_EQ(connected.error().message, "selected MIDI device is unavailable: " + keyboard.port());
}

}  // namespace
}  // namespace tambrelo
