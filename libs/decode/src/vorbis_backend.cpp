#include "tambrelo/decode/vorbis_backend.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/codec.h>

#include "tambrelo/decode/file_open.hpp"

namespace tambrelo {
namespace {

constexpr long kReadBytes = 64 * 1024;
// Upper bound for one block; a Vorbis packet gives at most half its window.
constexpr int kMaxBlockFrames = 8192;
// Distinct setups kept; a bank's files are encoded alike and share one.
constexpr std::size_t kCachedSetups = 4;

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

std::vector<unsigned char> packet_bytes(const ogg_packet& packet) {
  return {packet.packet, packet.packet + packet.bytes};
}

std::span<const unsigned char> packet_span(const ogg_packet& packet) {
  return {packet.packet, static_cast<std::size_t>(packet.bytes)};
}

// The stream's parameters and codebooks. Building the decode tables of the
// codebooks costs more than decoding a note's first 250 ms, so one setup serves
// every stream whose identification and setup headers are byte for byte the
// same. Immutable once shared: the library only reads it while decoding.
struct Setup {
  std::vector<unsigned char> identification;
  std::vector<unsigned char> codebooks;
  vorbis_info info{};
  bool usable = false;  // the decode tables were built

  Setup() { vorbis_info_init(&info); }
  ~Setup() { vorbis_info_clear(&info); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
};

}  // namespace

class VorbisSetups {
 public:
  std::shared_ptr<const Setup> find(const std::vector<unsigned char>& identification, const ogg_packet& codebooks) {
    const std::scoped_lock lock(mutex_);
    return find_locked(identification, packet_span(codebooks));
  }

  // Builds the decode tables once, before any decoder shares the setup. When
  // another thread kept the same setup meanwhile, that one is shared.
  std::shared_ptr<const Setup> keep(std::shared_ptr<Setup> setup) {
    vorbis_dsp_state trial{};
    setup->usable = vorbis_synthesis_init(&trial, &setup->info) == 0;
    vorbis_dsp_clear(&trial);
    if (!setup->usable) return setup;
    const std::scoped_lock lock(mutex_);
    if (auto kept = find_locked(setup->identification, setup->codebooks)) return kept;
    if (setups_.size() == kCachedSetups) setups_.erase(setups_.begin());
    setups_.push_back(setup);
    return setup;
  }

 private:
  std::shared_ptr<const Setup> find_locked(const std::vector<unsigned char>& identification,
                                           std::span<const unsigned char> codebooks) const {
    for (const auto& setup : setups_) {
      if (setup->identification == identification && std::ranges::equal(setup->codebooks, codebooks)) return setup;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<const Setup>> setups_;
};

namespace {

// One file as an Ogg stream read from its start (no seeking), decoded by
// libvorbis: the order of header checks and their codes, chained links and
// holes as libvorbisfile reads a stream that cannot seek.
class VorbisSource final : public DecodeSource {
 public:
  VorbisSource(OwnedDescriptor fd, std::shared_ptr<VorbisSetups> setups)
      : fd_(std::move(fd)), setups_(std::move(setups)) {
    ogg_sync_init(&sync_);
    ogg_stream_init(&stream_, 0);
  }
  VorbisSource(const VorbisSource&) = delete;
  VorbisSource& operator=(const VorbisSource&) = delete;

  ~VorbisSource() override {
    end_decoding();
    ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }

  // Reads and checks the three Vorbis headers of the first link.
  tl::expected<void, std::string> probe() {
    const int code = fetch_headers(nullptr);
    if (code != 0) return tl::unexpected(error_text(code));
    return {};
  }

  std::optional<TrackInfo> default_track() const override {
    if (setup_ == nullptr) return std::nullopt;
    const vorbis_info& info = setup_->info;
    TrackInfo track;
    if (info.rate > 0 && info.rate <= std::numeric_limits<std::uint32_t>::max()) {
      track.sample_rate = static_cast<std::uint32_t>(info.rate);
    }
    if (info.channels > 0 && info.channels <= std::numeric_limits<std::uint16_t>::max()) {
      track.channels = static_cast<std::uint16_t>(info.channels);
    }
    return track;
  }

  tl::expected<void, std::string> create_decoder() override {
    const int code = start_decoding();
    if (code != 0) return tl::unexpected(error_text(code));
    return {};
  }

  DecodeStep next() override {
    DecodeStep step;
    if (!decoding_) return failure(OV_EINVAL);
    for (;;) {
      float** pcm = nullptr;
      const int available = vorbis_synthesis_pcmout(&dsp_, &pcm);
      if (available > 0) {
        const int n = std::min(available, kMaxBlockFrames);
        (void)vorbis_synthesis_read(&dsp_, n);
        step.kind = DecodeStepKind::Frames;
        step.block.sample_rate = static_cast<std::uint32_t>(setup_->info.rate);
        step.block.channels = static_cast<std::uint32_t>(setup_->info.channels);
        step.block.frames = static_cast<std::uint64_t>(n);
        step.block.planes = pcm;
        return step;
      }
      const int code = decode_packet();
      if (code == OV_EOF) {
        step.kind = DecodeStepKind::EndOfStream;
        return step;
      }
      if (code == OV_HOLE) {
        step.kind = DecodeStepKind::ResetRequired;
        return step;
      }
      if (code < 0) return failure(code);
    }
  }

  // The stream state marks the gap and goes on with the next whole packet,
  // so there is nothing of ours to reset.
  void reset() override {}

 private:
  DecodeStep failure(int code) {
    // Container-side failures are read errors; the rest belong to the codec.
    const bool container =
        code == OV_EREAD || code == OV_EBADLINK || code == OV_EOF || code == OV_ENOSEEK || code == OV_ENOTVORBIS;
    DecodeStep step;
    step.kind = container ? DecodeStepKind::ReadError : DecodeStepKind::DecodeError;
    last_error_ = error_text(code);
    step.error = last_error_;
    return step;
  }

  std::string error_text(int code) const {
    if (code == OV_EREAD && read_errno_ != 0) {
      return fmt::format("{}: {}", vorbis_error_text(code), system_text(read_errno_));
    }
    return std::string(vorbis_error_text(code));
  }

  // The next whole page: 0, OV_EOF at the end of the data or OV_EREAD.
  // Bytes between pages are skipped.
  int next_page(ogg_page& page) {
    for (;;) {
      const int found = ogg_sync_pageout(&sync_, &page);
      if (found > 0) return 0;
      if (found < 0) continue;
      char* buffer = ogg_sync_buffer(&sync_, kReadBytes);
      if (buffer == nullptr) return OV_EFAULT;
      ssize_t got = 0;
      do {
        got = ::read(fd_.get(), buffer, kReadBytes);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        read_errno_ = errno;
        return OV_EREAD;
      }
      if (got == 0) return OV_EOF;
      (void)ogg_sync_wrote(&sync_, static_cast<long>(got));
    }
  }

  // The three headers of a link, starting at `first` (a page already read)
  // or at the next page. The identification and comment headers are checked
  // on a scratch setup; the codebooks are parsed only when no kept setup
  // has the same headers.
  int fetch_headers(ogg_page* first) {
    ogg_page page{};
    if (first != nullptr) {
      page = *first;
    } else if (const int got = next_page(page); got != 0) {
      return got == OV_EREAD ? OV_EREAD : OV_ENOTVORBIS;
    }
    auto scratch = std::make_shared<Setup>();
    vorbis_comment comment{};
    vorbis_comment_init(&comment);
    const int code = fetch_headers_from(page, scratch, comment);
    vorbis_comment_clear(&comment);
    return code;
  }

  int fetch_headers_from(ogg_page& page, std::shared_ptr<Setup>& scratch, vorbis_comment& comment) {
    ogg_packet packet{};
    bool stream_set = false;
    // The first Vorbis stream among the link's opening pages.
    while (ogg_page_bos(&page) != 0) {
      if (!stream_set) {
        (void)ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
        (void)ogg_stream_pagein(&stream_, &page);
        if (ogg_stream_packetout(&stream_, &packet) > 0 && vorbis_synthesis_idheader(&packet) != 0) {
          stream_set = true;
          if (vorbis_synthesis_headerin(&scratch->info, &comment, &packet) != 0) return OV_EBADHEADER;
          scratch->identification = packet_bytes(packet);
        }
      }
      if (const int got = next_page(page); got != 0) return got == OV_EREAD ? OV_EREAD : OV_ENOTVORBIS;
      if (stream_set && ogg_page_serialno(&page) == stream_.serialno) {
        (void)ogg_stream_pagein(&stream_, &page);
        break;
      }
    }
    if (!stream_set) return OV_ENOTVORBIS;

    // The comment and setup headers.
    bool all_opening = false;
    for (int i = 0; i < 2;) {
      const int result = ogg_stream_packetout(&stream_, &packet);
      if (result < 0) return OV_EBADHEADER;
      if (result > 0) {
        if (i == 1) {
          if (auto kept = setups_->find(scratch->identification, packet)) {
            setup_ = std::move(kept);
            return 0;
          }
        }
        if (const int code = vorbis_synthesis_headerin(&scratch->info, &comment, &packet); code != 0) return code;
        if (i == 1) scratch->codebooks = packet_bytes(packet);
        ++i;
        continue;
      }
      for (;;) {
        if (next_page(page) != 0) return OV_EBADHEADER;
        if (ogg_page_serialno(&page) == stream_.serialno) {
          (void)ogg_stream_pagein(&stream_, &page);
          break;
        }
        // A link that opens a second time before its headers end is broken.
        if (ogg_page_bos(&page) != 0) {
          if (all_opening) return OV_EBADHEADER;
          all_opening = true;
        }
      }
    }
    setup_ = setups_->keep(std::move(scratch));
    return 0;
  }

  int start_decoding() {
    if (decoding_) return 0;
    if (setup_ == nullptr || !setup_->usable) return OV_EBADLINK;
    // The library takes the setup as writable but only reads it once its
    // decode tables exist.
    if (vorbis_synthesis_init(&dsp_, const_cast<vorbis_info*>(&setup_->info)) != 0) return OV_EBADLINK;
    (void)vorbis_block_init(&dsp_, &block_);
    decoding_ = true;
    return 0;
  }

  void end_decoding() {
    if (!decoding_) return;
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    decoding_ = false;
  }

  // Decodes the next audio packet into the decoder: 1, OV_HOLE, OV_EOF or
  // an error code. A packet that is not audio is passed over; a new link
  // brings its own headers and a decoder of its own.
  int decode_packet() {
    for (;;) {
      ogg_packet packet{};
      const int result = ogg_stream_packetout(&stream_, &packet);
      if (result < 0) return OV_HOLE;
      if (result > 0) {
        if (vorbis_synthesis(&block_, &packet) != 0) continue;
        if (vorbis_synthesis_pcmout(&dsp_, nullptr) != 0) return OV_EFAULT;
        (void)vorbis_synthesis_blockin(&dsp_, &block_);
        return 1;
      }
      ogg_page page{};
      if (const int got = next_page(page); got != 0) return got;
      if (ogg_page_serialno(&page) != stream_.serialno) {
        // A page of another stream multiplexed into this link.
        if (ogg_page_bos(&page) == 0) continue;
        end_decoding();
        setup_ = nullptr;
        if (const int code = fetch_headers(&page); code != 0) return code;
        if (const int code = start_decoding(); code != 0) return code;
        continue;
      }
      (void)ogg_stream_pagein(&stream_, &page);
    }
  }

  OwnedDescriptor fd_;
  std::shared_ptr<VorbisSetups> setups_;
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  std::shared_ptr<const Setup> setup_;  // the current link's
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool decoding_ = false;
  int read_errno_ = 0;
  std::string last_error_;
};

}  // namespace

VorbisBackend::VorbisBackend() : setups_(std::make_shared<VorbisSetups>()) {}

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
  auto source = std::make_unique<VorbisSource>(std::move(*fd), setups_);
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
