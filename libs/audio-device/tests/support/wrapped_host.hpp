#pragma once
// Another host's devices, whose streams run their callbacks through one that
// the test or benchmark puts around them: to look at what was rendered, to
// note when, or to render late on purpose. Everything else is the inner
// host's.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tambrelo/audio-device/audio_host.hpp"

namespace tambrelo::test {

// The callback a stream of that configuration runs in place of the inner one.
using WrapCallback =
    std::function<std::unique_ptr<OutputCallback>(std::unique_ptr<OutputCallback> inner, const StreamConfig& config)>;

class WrappedDevice final : public AudioDevice {
 public:
  WrappedDevice(std::shared_ptr<AudioDevice> inner, WrapCallback wrap)
      : inner_(std::move(inner)), wrap_(std::move(wrap)) {}

  std::optional<std::string> name() const override { return inner_->name(); }
  Result<StreamFormat> default_output_format() const override { return inner_->default_output_format(); }
  Result<std::vector<StreamFormatRange>> supported_output_formats() const override {
    return inner_->supported_output_formats();
  }
  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            std::unique_ptr<OutputCallback> callback,
                                                            std::shared_ptr<StreamStatusCell> status) override {
    return inner_->build_output_stream(config, format, wrap_(std::move(callback), config), std::move(status));
  }

 private:
  std::shared_ptr<AudioDevice> inner_;
  WrapCallback wrap_;
};

class WrappedHost final : public AudioHost {
 public:
  // A host that outlives this one may be lent without owning it.
  WrappedHost(std::shared_ptr<AudioHost> inner, WrapCallback wrap) : inner_(std::move(inner)), wrap_(std::move(wrap)) {}

  std::shared_ptr<AudioDevice> default_output_device() override {
    std::shared_ptr<AudioDevice> device = inner_->default_output_device();
    return device ? std::make_shared<WrappedDevice>(std::move(device), wrap_) : nullptr;
  }
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override {
    Result<std::vector<std::shared_ptr<AudioDevice>>> devices = inner_->output_devices();
    if (devices) {
      for (std::shared_ptr<AudioDevice>& device : *devices) {
        device = std::make_shared<WrappedDevice>(std::move(device), wrap_);
      }
    }
    return devices;
  }

 private:
  std::shared_ptr<AudioHost> inner_;
  WrapCallback wrap_;
};

}  // namespace tambrelo::test
