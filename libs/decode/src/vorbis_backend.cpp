#include "tambrelo/decode/vorbis_backend.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include "tambrelo/decode/file_open.hpp"

namespace tambrelo {
namespace {

constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Upper bound for one call; libvorbisfile returns at most one packet's frames.
constexpr int kMaxBlockFrames = 8192;

std::string system_text(int error) { return std::system_category().message(error); }

// Decoders come and go by the hundred (a bank's prefixes, every note's
// tail), each a few hundred KiB of the library's allocations. glibc hands
// the free top of a heap back to the system from 128 KiB on, and the next
// decoder faults the same pages in again, which costs more than the decoding
// on a virtual machine. Once, for the process: the thresholds that glibc's
// own adjustment reaches at most after large blocks were freed.
void keep_freed_decoder_memory() noexcept {
  static const bool kept = [] {
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)kept;
}

class VorbisSource final : public DecodeSource {
 public:
  explicit VorbisSource(OwnedDescriptor fd) : fd_(std::move(fd)), buffer_(new char[kReadBufferBytes]) {}
  VorbisSource(const VorbisSource&) = delete;
  VorbisSource& operator=(const VorbisSource&) = delete;

  ~VorbisSource() override {
    if (opened_) ov_clear(&file_);
  }

  // Reads and checks the three Vorbis headers. The object must not move
  // afterwards: libvorbisfile keeps pointers into it.
  tl::expected<void, std::string> probe() {
    ov_callbacks callbacks{};
    callbacks.read_func = &VorbisSource::read_callback;
    // No seek, close or tell: we own the descriptor and read it as a stream.
    int code = ov_test_callbacks(this, &file_, nullptr, 0, callbacks);
    if (code != 0) return tl::unexpected(error_text(code));
    opened_ = true;
    return {};
  }

  std::optional<TrackInfo> default_track() const override {
    const vorbis_info* info = ov_info(const_cast<OggVorbis_File*>(&file_), 0);
    if (info == nullptr) return std::nullopt;
    TrackInfo track;
    if (info->rate > 0 && info->rate <= std::numeric_limits<std::uint32_t>::max()) {
      track.sample_rate = static_cast<std::uint32_t>(info->rate);
    }
    if (info->channels > 0 && info->channels <= std::numeric_limits<std::uint16_t>::max()) {
      track.channels = static_cast<std::uint16_t>(info->channels);
    }
    return track;
  }

  tl::expected<void, std::string> create_decoder() override {
    int code = ov_test_open(&file_);
    if (code != 0) return tl::unexpected(error_text(code));
    return {};
  }

  DecodeStep next() override {
    float** pcm = nullptr;
    int link = -1;
    long n = ov_read_float(&file_, &pcm, kMaxBlockFrames, &link);
    DecodeStep step;
    if (n > 0) {
      const vorbis_info* info = ov_info(&file_, link);
      step.kind = DecodeStepKind::Frames;
      step.block.sample_rate = info != nullptr ? static_cast<std::uint32_t>(info->rate) : 0;
      step.block.channels = info != nullptr ? static_cast<std::uint32_t>(info->channels) : 0;
      step.block.frames = static_cast<std::uint64_t>(n);
      step.block.planes = pcm;
      return step;
    }
    if (n == 0) {
      step.kind = DecodeStepKind::EndOfStream;
      return step;
    }
    if (n == OV_HOLE) {
      step.kind = DecodeStepKind::ResetRequired;
      return step;
    }
    // Container-side failures are read errors; the rest belong to the codec.
    const bool container = n == OV_EREAD || n == OV_EBADLINK || n == OV_EOF || n == OV_ENOSEEK || n == OV_ENOTVORBIS;
    step.kind = container ? DecodeStepKind::ReadError : DecodeStepKind::DecodeError;
    last_error_ = error_text(static_cast<int>(n));
    step.error = last_error_;
    return step;
  }

  // libvorbisfile finds the next page itself after an interruption, so there
  // is no decoder state of ours to reset.
  void reset() override {}

 private:
  std::string error_text(int code) const {
    if (code == OV_EREAD && read_errno_ != 0) {
      return fmt::format("{}: {}", vorbis_error_text(code), system_text(read_errno_));
    }
    return std::string(vorbis_error_text(code));
  }

  // libvorbisfile asks for small pieces; we read the file 64 KiB at a time.
  // A short count with errno set is a read error, with errno 0 the end.
  static std::size_t read_callback(void* out, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<VorbisSource*>(self_ptr);
    const std::size_t wanted = size * count;
    std::size_t done = 0;
    while (done < wanted) {
      if (self.buffer_pos_ == self.buffer_len_) {
        ssize_t got = ::read(self.fd_.get(), self.buffer_.get(), kReadBufferBytes);
        if (got < 0) {
          if (errno == EINTR) continue;
          self.read_errno_ = errno;
          break;
        }
        if (got == 0) break;
        self.buffer_pos_ = 0;
        self.buffer_len_ = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min(wanted - done, self.buffer_len_ - self.buffer_pos_);
      std::memcpy(static_cast<char*>(out) + done, self.buffer_.get() + self.buffer_pos_, take);
      self.buffer_pos_ += take;
      done += take;
    }
    errno = done == 0 ? self.read_errno_ : 0;
    return size == 0 ? 0 : done / size;
  }

  OwnedDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  int read_errno_ = 0;
  OggVorbis_File file_{};
  bool opened_ = false;
  std::string last_error_;
};

}  // namespace

tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> VorbisBackend::open(const std::filesystem::path& path) const {
  keep_freed_decoder_memory();
  auto fd = open_read_no_follow(path);
  if (!fd) return tl::unexpected(OpenFailure{OpenFailure::Stage::File, fd.error(), system_text(fd.error())});
  // A FIFO or device swapped in for a checked file would block the reads.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    const int error = errno;
    return tl::unexpected(OpenFailure{OpenFailure::Stage::File, error, system_text(error)});
  }
  if (!S_ISREG(st.st_mode)) return tl::unexpected(OpenFailure{OpenFailure::Stage::File, 0, "not a regular file"});
  auto source = std::make_unique<VorbisSource>(std::move(*fd));
  if (auto probed = source->probe(); !probed) {
    return tl::unexpected(OpenFailure{OpenFailure::Stage::Probe, 0, std::move(probed.error())});
  }
  return std::unique_ptr<DecodeSource>(std::move(source));
}

const std::shared_ptr<const DecodeBackend>& vorbis_backend() {
  static const std::shared_ptr<const DecodeBackend> backend = std::make_shared<VorbisBackend>();
  return backend;
}

std::string_view vorbis_error_text(int code) noexcept {
  switch (code) {
    case OV_FALSE: return "no data available";
    case OV_EOF: return "unexpected end of data";
    case OV_HOLE: return "interruption in the data";
    case OV_EREAD: return "read error";
    case OV_EFAULT: return "internal decoder fault";
    case OV_EIMPL: return "feature not implemented";
    case OV_EINVAL: return "invalid argument or unreadable headers";
    case OV_ENOTVORBIS: return "not Vorbis data";
    case OV_EBADHEADER: return "invalid Vorbis header";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_ENOTAUDIO: return "packet is not audio";
    case OV_EBADPACKET: return "invalid packet";
    case OV_EBADLINK: return "invalid stream section";
    case OV_ENOSEEK: return "stream is not seekable";
    default: return "unknown decoder error";
  }
}

}  // namespace tambrelo
