/*
 * Builds one error of each listed kind through its factory function and compares both text forms
 * with the exact expected strings, then checks kind and equality.
 */
#include <gtest/gtest.h>

#include "tambrelo/pcm/pcm_error.hpp"

namespace tambrelo {
namespace {

// The quoted input shows how the forms differ: display passes the quotes through, while debug puts
// a backslash before them. The allocation case carries two values, so its debug form names its
// fields.
TEST(PcmError, EveryKindShowsItsTextAndDebugForm) {
  struct Case {
    PcmError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {PcmError::io_error("No such file or directory"), "io error: No such file or directory",
       "PcmError::IoError(\"No such file or directory\")"},
      {PcmError::decode_error("bad"), "decode failed: bad", "PcmError::DecodeError(\"bad\")"},
      {PcmError::encode_error("full"), "encode failed: full", "PcmError::EncodeError(\"full\")"},
      {PcmError::unsupported_sample_rate(7), "unsupported sample rate: 7", "PcmError::UnsupportedSampleRate(7)"},
      {PcmError::invalid_input("say \"x\""), "invalid input: say \"x\"", "PcmError::InvalidInput(\"say \\\"x\\\"\")"},
      {PcmError::allocation_failed("tail rings", 4096), "audio allocation failed for tail rings (4096 bytes requested)",
       "PcmError::AllocationFailed { context: \"tail rings\", requested_bytes: 4096 }"},
      {PcmError::backend_unavailable("no threads"), "backend unavailable: no threads",
       "PcmError::BackendUnavailable(\"no threads\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display(c.error), c.display);
    EXPECT_EQ(debug(c.error), c.debug);
  }
  EXPECT_EQ(PcmError::invalid_input("a").kind(), PcmError::Kind::InvalidInput);
  // Both errors hold the message "a", so they can differ by kind alone.
  EXPECT_NE(PcmError::invalid_input("a"), PcmError::decode_error("a"));
}

}  // namespace
}  // namespace tambrelo
