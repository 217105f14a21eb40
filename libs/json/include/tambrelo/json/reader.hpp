#pragma once
// A typed, pull-style JSON reader. The caller says what it expects at each
// place (a record, a list, a text, an integer of some width) and the reader
// checks the document against that as it goes, in one pass over the bytes,
// stopping at the first error. Error texts are fixed and end with the place
// where reading stopped.
//
// Records may be written as objects (keys in any order, unknown keys skipped,
// a record's own key given twice refused at its second occurrence, required
// keys checked in declaration order when the object closes) or as arrays of
// their field values in declaration order. Integers are read exactly over the
// whole unsigned 64-bit range; a number with a fraction or an exponent is a
// floating-point value and never an integer. Nesting is limited to 128 levels.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace tambrelo::json {

inline constexpr std::size_t kDepthLimit = 128;

// What went wrong and where reading stopped: the line counts from 1 and the
// column is the 1-based byte column of the last byte read (0 right after a
// line feed).
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using Result = tl::expected<T, ReadError>;
using Status = tl::expected<void, ReadError>;

// A non-owning reference to a callable, for the callbacks of the compound
// readers (the callable outlives the call it is passed to).
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
      // The requires clause keeps copies and moves to the copy constructor; the
      // forwarding-reference check does not read requires clauses.
      // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
      FunctionRef(F&& f)
  noexcept
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// One field of a record, in declaration order.
struct Field {
  std::string_view key;
  bool required = true;
};

// A record's shape. `expected` names it in type errors ("struct BankManifest");
// the array-form length error appends " with {n} elements".
struct Record {
  std::string_view expected;
  std::span<const Field> fields;
};

// Where a streamed document's bytes come from. Each call appends the next
// bytes to `out` and returns true, or returns false at the end of the bytes
// (a source that fails keeps its own reason for the caller).
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual bool read_more(std::string& out) = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}
  // Reads the document as the source yields it; between the items of a list
  // or an object the bytes already read are let go, so a long document costs
  // memory only for its longest single value.
  explicit Reader(ChunkSource& source) noexcept : source_(&source) {}

  // Scalars: each skips white space and reads one value of its type. A value
  // of another JSON type is "invalid type: {found}, expected {what}".
  Status read_string(std::string& out);
  Status read_bool(bool& out);
  Status read_f64(double& out);
  Status read_f32(float& out);

  // An integer of the field's width and sign ("u8" … "u64", "i8" … "i64").
  // Out of range: "invalid value: integer `{}`, expected {what}".
  template <std::unsigned_integral T>
  requires(!std::is_same_v<T, bool>) Status read_unsigned(T& out) {
    std::uint64_t value = 0;
    auto status = read_unsigned_within(value, std::numeric_limits<T>::max(), unsigned_name<T>());
    if (status) {
      out = static_cast<T>(value);
    }
    return status;
  }

  template <std::signed_integral T>
  Status read_signed(T& out) {
    std::int64_t value = 0;
    auto status =
        read_signed_within(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), signed_name<T>());
    if (status) {
      out = static_cast<T>(value);
    }
    return status;
  }

  // True, with the literal consumed, when the next value is null; false (and
  // nothing but white space consumed) otherwise.
  Result<bool> read_null();

  // A record in object or array form; `read_field` is called with the field's
  // index in declaration order for every field present and must read exactly
  // one value. An optional field that is absent is never called.
  Status read_record(const Record& record, FunctionRef<Status(std::size_t)> read_field);

  // A list ("a sequence"): `read_element` is called once per element and
  // must read exactly one value.
  Status read_array(FunctionRef<Status()> read_element);

  // An object of free keys ("a map"): `read_entry` gets each decoded key, in
  // document order, repeated keys included, and must read exactly one value.
  Status read_map(FunctionRef<Status(std::string&&)> read_entry);

  // Reads one value of any type for well-formedness and drops it.
  Status skip_value();

  // After the root value only blanks, tabs, line feeds and carriage returns
  // may follow ("trailing characters").
  Status finish();

  // An error of the caller's own at the place where reading stands, as the
  // reader's own errors are placed.
  tl::unexpected<ReadError> error(std::string message) const;

  // The number of bytes read so far.
  std::size_t offset() const noexcept { return released_bytes_ + pos_; }

 private:
  struct Scalar;

  template <class T>
  static constexpr std::string_view unsigned_name() {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
  template <class T>
  static constexpr std::string_view signed_name() {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  }

  Status read_unsigned_within(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  Status read_signed_within(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);

  tl::unexpected<ReadError> error_consuming(std::string message);
  void skip_white_space();
  bool at_end() { return pos_ >= text_.size() && !refill(); }
  // Appends the source's next bytes; false when it has no more.
  bool refill();
  // Makes `count` bytes available from the position where the document has them.
  void fill_to(std::size_t count);
  // Lets go of the bytes before the position; only between values, where no
  // index into the text is held.
  void release_read();
  char peek() const noexcept { return text_[pos_]; }

  // Reads whatever value stands next and reports it as the wrong type.
  tl::unexpected<ReadError> invalid_type(std::string_view expected);
  Result<Scalar> read_scalar();
  // The number that stands next; anything else is an error naming `expected`.
  Result<Scalar> read_number(std::string_view expected);
  Status read_string_body(std::string& out);
  Status read_escape(std::string& out);
  Status read_literal(std::string_view rest);
  Result<Scalar> read_number();
  Status enter();
  // After an element or entry: true to go on, false when the closer was read.
  Result<bool> after_item(char closer, std::string_view eof_message, std::string_view expected_message);
  Status read_key(std::string& key);
  Status read_colon();
  // An array or object (by its opener) whose items `read_item` reads.
  Status read_items(char opener, std::string_view expected, FunctionRef<Status()> read_item);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // A streamed document: its bytes not yet let go, and where those begin.
  ChunkSource* source_ = nullptr;
  bool source_done_ = false;
  std::string buffer_;
  std::size_t released_bytes_ = 0;
  std::size_t released_lines_ = 0;
  std::size_t released_column_ = 0;  // the column at the first byte kept
};

// Reads a whole document: the root value by `read_root`, then `finish`.
Status read_document(std::string_view text, FunctionRef<Status(Reader&)> read_root);
Status read_document(ChunkSource& source, FunctionRef<Status(Reader&)> read_root);

// An optional text: null gives none; anything else must be a string.
Result<std::optional<std::string>> read_json_optional_string(Reader& reader);

}  // namespace tambrelo::json
