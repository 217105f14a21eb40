/*
 * Turns a sample format into its short lowercase text, "i16" for I16 for example, as a static
 * string that callers must not free; a value outside the enumerators gives "unknown".
 */
#include "tambrelo/audio-device/sample_format.hpp"

namespace tambrelo {

const char* sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  return "unknown";
}

}  // namespace tambrelo
