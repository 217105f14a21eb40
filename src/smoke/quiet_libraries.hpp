#pragma once
// For the rest of a self-test's process: the audio libraries' own complaints
// (RtAudio writes some failures, a sound server refusing the connection among
// them, straight to std::cerr; ALSA prints through its error handler) are
// dropped. Every failure that matters is in the report, and standard error
// carries the progress lines only. Called by the entry before the mode runs,
// while no other thread exists; our own logging writes through its own sink.

namespace tambrelo {

void silence_audio_library_chatter() noexcept;

// For the window program: the audio libraries' own messages (RtAudio's
// ALSA fallback prints one for every card it looks for while no sound server
// runs, and RtAudio writes each failed server connection to std::cerr) are
// dropped, after the first of ALSA's and the first of std::cerr's, each
// logged as one warning.
void route_audio_library_messages_to_log() noexcept;

}  // namespace tambrelo
