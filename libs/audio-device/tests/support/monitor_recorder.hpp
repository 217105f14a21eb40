#pragma once
// Records a sound server's input device (the null sink's monitor in
// scripts/test.sh), mono f32 at 48 kHz, with the audio library directly: what
// the tests hear is what was actually played.

#include <memory>
#include <string>
#include <vector>

namespace tambrelo::test {

class MonitorRecorder {
 public:
  MonitorRecorder();
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Starts recording the input device of that name; false when there is none.
  bool open(const std::string& monitor_name);
  // Everything recorded so far.
  std::vector<float> samples() const;

  static constexpr unsigned int kSampleRate = 48000;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tambrelo::test
