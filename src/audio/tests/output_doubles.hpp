#pragma once
// Scripted open and listing functions for the tests of the opener and scan
// threads and of the actor's output lifecycles, and the outputs they hand out:
// real output workers on a virtual host.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/actor_audio/audio_opener.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/virtual_audio_host.hpp"

namespace tambrelo::test {

inline OpenResult open_error(std::string text) {
  return tl::unexpected(AudioStartError::output(AudioOutputError::device(std::move(text))));
}

// Answers each open with the next scripted step, on the opener thread, and
// keeps every request. Without a step left it answers an error.
class ScriptedOpener final : public OutputOpener {
 public:
  using Step = std::function<OpenResult(const OutputOpenRequest&)>;

  // With a linger gate, the opener thread that releases the last share of
  // this opener waits at the gate after it has sent its result.
  explicit ScriptedOpener(std::shared_ptr<Gate> linger = nullptr) : linger_(std::move(linger)) {}
  ~ScriptedOpener() override {
    if (linger_) linger_->wait();
  }

  void then(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  OpenResult open(OutputOpenRequest request) const override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    return step ? step(request) : open_error("no scripted answer");
  }

  std::vector<OutputOpenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::shared_ptr<Gate> linger_;
  mutable std::mutex mutex_;
  mutable std::deque<Step> steps_;
  mutable std::vector<OutputOpenRequest> requests_;
};

class ScriptedLister final : public OutputDeviceLister {
 public:
  explicit ScriptedLister(std::function<ScanResult()> script) : script_(std::move(script)) {}
  ScanResult list_devices() const override { return script_(); }

 private:
  std::function<ScanResult()> script_;
};

// One virtual device on which every open plays a real output worker.
struct VirtualOutputs {
  std::shared_ptr<VirtualAudioHost> host;

  explicit VirtualOutputs(VirtualDeviceSpec device = {}) {
    VirtualHostSpec spec;
    spec.devices.push_back(std::move(device));
    spec.default_device = 0;
    host = std::make_shared<VirtualAudioHost>(std::move(spec));
  }

  // Opens on this device.
  ScriptedOpener::Step step() const {
    return [host = host](const OutputOpenRequest& request) {
      OutputWorkerOptions options;
      options.host = host;
      return spawn_output_worker(OutputOpenRequest(request), options);
    };
  }
  // Whether each stream built so far has stopped, in build order.
  std::vector<bool> stopped() const {
    std::vector<bool> out;
    for (const auto& stream : host->streams(0)) out.push_back(stream->stopped());
    return out;
  }
  std::size_t streams() const { return host->streams(0).size(); }
};

}  // namespace tambrelo::test
