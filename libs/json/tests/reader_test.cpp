/*
 * Checks the JSON reader against a small record type, comparing decoded values and exact error
 * texts with their line and column. Most record tests go through parse, which reads the text once
 * as a whole and then again from a chunk source at several piece sizes, and expects the same
 * outcome from each read. The field tables and the read functions belong together: read_record
 * hands back an index into the table, and the switch in read_sample turns it into a member.
 * Scalars, maps and skipping are tested by calling read_document with a lambda that makes a single
 * reader call. The streaming test also looks at how many bytes the reader still holds when it asks
 * for more.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tambrelo/json/reader.hpp"

namespace tambrelo::json {
namespace {

// Equality is defaulted because Sample's own defaulted comparison, and through it the EXPECT_EQ
// checks, compare this member too.
struct Inner {
  std::uint64_t a = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
  std::string name;
  std::uint8_t count = 0;
  std::vector<std::string> tags;
  Inner inner;
  std::optional<std::string> note;
  friend bool operator==(const Sample&, const Sample&) = default;
};

constexpr Field kInnerFields[] = {{"a"}};
constexpr Record kInner{"struct Inner", kInnerFields};
// The position in this table is the index passed to the callback in read_sample, so a field added
// or moved here needs the same change in that switch. The false on note makes it optional: kValid
// leaves it out and still reads, while a missing name or count is an error.
constexpr Field kSampleFields[] = {{"name"}, {"count"}, {"tags"}, {"inner"}, {"note", false}};
constexpr Record kSample{"struct Sample", kSampleFields};

// The index is ignored because the table has one entry, so the callback can only mean field a.
Status read_inner(Reader& r, Inner& out) {
  return r.read_record(kInner, [&](std::size_t) { return r.read_unsigned(out.a); });
}

Status read_sample(Reader& r, Sample& out) {
  // In the object form the callback runs in document order, so the members may be filled in any
  // sequence; in the array form the elements follow the table order.
  return r.read_record(kSample, [&](std::size_t field) -> Status {
    switch (field) {
      case 0: return r.read_string(out.name);
      case 1: return r.read_unsigned(out.count);
      case 2:
        return r.read_array([&]() -> Status {
          // The element is added before it is read so that the string is decoded straight into its
          // final place. If the read fails, the half-read element stays in tags, which does no
          // harm here because the parse helpers drop the whole sample on error.
          out.tags.emplace_back();
          return r.read_string(out.tags.back());
        });
      case 3: return read_inner(r, out.inner);
      // This is index 4, note, the last entry of kSampleFields. A null arrives as an empty
      // optional and not as an error, so null and an absent key end in the same value.
      default: {
        auto note = read_json_optional_string(r);
        // The error has to be rewrapped because the optional string result and Status are
        // different types.
        if (!note) return tl::unexpected(note.error());
        out.note = std::move(*note);
        return {};
      }
    }
  });
}

// Hands out a text in pieces of a fixed size, as a file read would, and
// notes the most the reader ever held at once.
class PieceSource final : public ChunkSource {
 public:
  // The source keeps a view and copies nothing, so the text must outlive it.
  PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  // Appends to what the reader still holds and leaves the existing bytes alone. False means the
  // text is used up, which for an empty text happens on the first call.
  bool read_more(std::string& out) override {
    // Measured before the append, so it counts the bytes the reader had kept when it asked for
    // more, without the piece about to be added.
    largest_held_ = std::max(largest_held_, out.size());
    if (text_.empty()) return false;
    // The last piece may be shorter: 10 bytes in pieces of 7 come as 7 and then 3.
    const std::size_t n = std::min(piece_, text_.size());
    out.append(text_.substr(0, n));
    text_.remove_prefix(n);
    return true;
  }
  std::size_t largest_held() const { return largest_held_; }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t largest_held_ = 0;
};

Result<Sample> parse_whole(std::string_view text) {
  Sample sample;
  auto status = read_document(text, [&](Reader& r) { return read_sample(r, sample); });
  // Whatever was filled in before the error is discarded with the local sample.
  if (!status) return tl::unexpected(status.error());
  return sample;
}

// The source is passed in by reference so that the caller can ask it for largest_held afterwards.
// A source is used up by one read, so a second parse needs a new one.
Result<Sample> parse_streamed(PieceSource& source) {
  Sample sample;
  auto status = read_document(source, [&](Reader& r) { return read_sample(r, sample); });
  if (!status) return tl::unexpected(status.error());
  return sample;
}

// Every document reads the same, value or error, whole and streamed in
// pieces that split every token somewhere.
Result<Sample> parse(std::string_view text) {
  Result<Sample> whole = parse_whole(text);
  // Size 1 puts a boundary between all neighbouring bytes, including inside escapes and multi-byte
  // characters; the larger sizes move the boundaries to other places and let several bytes arrive
  // together.
  for (std::size_t piece : {1, 2, 3, 7}) {
    PieceSource source(text, piece);
    Result<Sample> streamed = parse_streamed(source);
    EXPECT_EQ(streamed.has_value(), whole.has_value()) << text << " in pieces of " << piece;
    // Neither branch runs when one read succeeds and the other fails, because then there is no
    // matching pair to compare; the expectation above has already recorded that failure.
    if (streamed && whole) {
      EXPECT_EQ(*streamed, *whole) << text << " in pieces of " << piece;
    } else if (!streamed && !whole) {
      EXPECT_EQ(streamed.error(), whole.error()) << text << " in pieces of " << piece;
    }
  }
  return whole;
}

// A document that reads without error yields a marker text, so a row expecting an error fails with
// a readable mismatch instead of asking a successful result for its error.
std::string error_of(std::string_view text) {
  auto result = parse(text);
  return result ? std::string("<no error>") : result.error().display();
}

// The shortest form used as a base: 48 bytes, with note left out. The trailing-character rows
// depend on that length, for example kValid + " x" has its stray x at column 50, so changing this
// text shifts their columns.
const std::string kValid = R"({"name":"x","count":1,"tags":[],"inner":{"a":1}})";

// Columns start at 1 and name the byte where the reader stopped, often the last one it took: a
// missing field is reported at the closing brace, a duplicate at the closing quote of the second
// key. Column 0 means that nothing has been read on that line yet, as with an empty document or
// one ending in a newline.
TEST(JsonReader, GoldenErrorTexts) {
  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      // Record rules.
      {R"({"name":"x"})", "missing field `count` at line 1 column 12"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
      {R"({"note":null,"note":"n"})", "duplicate field `note` at line 1 column 19"},
      {R"(["x"])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2"},
      {R"(["x",1,[],[1],null,2])", "trailing characters at line 1 column 20"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"({"inner":5})", "invalid type: integer `5`, expected struct Inner at line 1 column 10"},
      {R"({"inner":[]})", "invalid length 0, expected struct Inner with 1 elements at line 1 column 11"},
      {kValid + " x", "trailing characters at line 1 column 50"},
      {kValid + "\nx", "trailing characters at line 2 column 1"},
      {kValid + "{}", "trailing characters at line 1 column 49"},
      // Integer widths and kinds.
      {R"({"count":256})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {R"({"count":2.0})", "invalid type: floating point `2.0`, expected u8 at line 1 column 12"},
      {R"({"count":1e3})", "invalid type: floating point `1000.0`, expected u8 at line 1 column 12"},
      {R"({"count":"5"})", "invalid type: string \"5\", expected u8 at line 1 column 12"},
      {R"({"count":true})", "invalid type: boolean `true`, expected u8 at line 1 column 13"},
      {R"({"inner":{"a":18446744073709551616}})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 34"},
      {R"({"inner":{"a":-5}})", "invalid value: integer `-5`, expected u64 at line 1 column 16"},
      {R"({"inner":{"a":1e400}})", "number out of range at line 1 column 19"},
      // Other types.
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"note":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"{\"name\":\"a\\\"\\n\"}", "missing field `count` at line 1 column 16"},
      {"{\"name\":\n  5}", "invalid type: integer `5`, expected a string at line 2 column 3"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n", "EOF while parsing an object at line 2 column 0"},
      {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"name":"x")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"x)", "EOF while parsing a string at line 1 column 10"},
      {R"({"tags":["a")", "EOF while parsing a list at line 1 column 12"},
      {R"({"name":"x",})", "trailing comma at line 1 column 13"},
      {R"(["x",])", "trailing comma at line 1 column 6"},
      {R"({"tags":["a",]})", "trailing comma at line 1 column 14"},
      {R"({"name" "x"})", "expected `:` at line 1 column 9"},
      {R"({name:1})", "key must be a string at line 1 column 2"},
      {R"({"name":"x" "count":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"tags":["a" "b"]})", "expected `,` or `]` at line 1 column 14"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":nulx})", "expected ident at line 1 column 12"},
      {R"({"name":fals)", "EOF while parsing a value at line 1 column 12"},
      {R"({"name":})", "expected value at line 1 column 9"},
      {R"({"count":01})", "invalid number at line 1 column 11"},
      {R"({"count":-})", "invalid number at line 1 column 11"},
      {R"({"count":1.})", "invalid number at line 1 column 12"},
      {R"({"count":1e})", "invalid number at line 1 column 12"},
      {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
      {R"({"name":"\u12G4"})", "invalid escape at line 1 column 14"},
      {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"name\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"name\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 10"},
      {R"({"name":"\udc00"})", "invalid unicode code point at line 1 column 15"},
      {R"({"name":"\ud800x"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"name":"\ud800\n"})", "unexpected end of hex escape at line 1 column 17"},
      {"\xef\xbb\xbf" + kValid, "expected value at line 1 column 1"},
  };
  // Since error_of goes through parse, each row is checked for the whole text and for all four
  // piece sizes.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.document), c.error) << c.document;
  }
}

TEST(JsonReader, ObjectAndArrayFormsReadTheSame) {
  const Sample expected{"x", 7, {"a", "b"}, {42}, std::nullopt};
  // The spellings vary key order, whitespace, array form for either record, and null against an
  // absent note. Unknown keys are skipped with their nested values, and names match by exact case,
  // so "Name":5 is an unknown key and not a name of the wrong type.
  const char* documents[] = {
      R"({"name":"x","count":7,"tags":["a","b"],"inner":{"a":42}})",
      R"({"inner":{"a":42},"tags":["a","b"],"count":7,"name":"x"})",
      R"( { "zzz" : {"q":[1,{"r":null}],"s":"t\u00e9"}, "name":"x","count":7,
            "Name":5, "tags":["a","b"],"inner":{"b":[[]],"a":42},"extra":-1.5e-3 } )",
      R"(["x",7,["a","b"],[42],null])",
      R"(["x",7,["a","b"],{"a":42},null])",
      "{\"name\":\"x\",\"count\":7,\"tags\":[\"a\",\"b\"],\"inner\":[42],\"note\":null}\r\n\t ",
  };
  for (const char* document : documents) {
    auto sample = parse(document);
    ASSERT_TRUE(sample) << document << ": " << sample.error().display();
    EXPECT_EQ(*sample, expected) << document;
  }
  auto with_note = parse(R"(["x",7,["a","b"],[42],"n"])");
  ASSERT_TRUE(with_note);
  EXPECT_EQ(with_note->note, "n");
}

// A streamed document lets go of what it has read, and its error positions
// still count from the start of the document.
TEST(JsonReader, AStreamedDocumentHoldsOnlyWhatItStillNeeds) {
  // Left open on purpose: the valid and the broken document both continue from this text.
  std::string document = R"({"name":"x","count":1,"inner":{"a":1},"tags":[)";
  constexpr int kTags = 100000;
  for (int i = 0; i < kTags; ++i) document += (i == 0 ? "\n\"tag\"" : ",\n\"tag\"");
  const std::string valid = document + "]}";
  PieceSource source(valid, 4096);
  auto sample = parse_streamed(source);
  ASSERT_TRUE(sample) << sample.error().display();
  EXPECT_EQ(sample->tags.size(), static_cast<std::size_t>(kTags));
  // The document is about 700,000 bytes, so a reader that kept all it had read would go far past
  // this bound.
  EXPECT_LT(source.largest_held(), std::size_t{80 * 1024}) << "of a document of " << valid.size() << " bytes";

  // An error past the released bytes: a tag that is a number on the last line.
  const std::string broken = document + ",\n  5]}";
  PieceSource broken_source(broken, 4096);
  auto error = parse_streamed(broken_source);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().display(),
            fmt::format("invalid type: integer `5`, expected a string at line {} column 3", kTags + 2));
  // The whole read never releases its text, so agreement here shows that the position count does
  // not depend on what is still held.
  EXPECT_EQ(error.error(), parse_whole(broken).error());
}

TEST(JsonReader, StringsDecodeEveryEscape) {
  auto sample = parse(R"({"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83c\udfb9\u0000z","count":0,"tags":[],"inner":[0]})");
  ASSERT_TRUE(sample) << sample.error().display();
  EXPECT_EQ(sample->name, std::string("a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x8e\xb9\0z", 20));
  auto raw = parse("{\"name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\",\"count\":0,\"tags\":[],\"inner\":[0]}");
  ASSERT_TRUE(raw) << raw.error().display();
  EXPECT_EQ(raw->name, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9");
}

TEST(JsonReader, IntegersAreExactOverTheWholeWidth) {
  auto max = parse(R"({"name":"","count":255,"tags":[],"inner":{"a":18446744073709551615}})");
  ASSERT_TRUE(max) << max.error().display();
  EXPECT_EQ(max->count, 255);
  EXPECT_EQ(max->inner.a, std::numeric_limits<std::uint64_t>::max());
  // This is 2^53 + 1; a detour through double would give 9007199254740992 and fail the check.
  auto near = parse(R"({"name":"","count":0,"tags":[],"inner":{"a":9007199254740993}})");
  ASSERT_TRUE(near);
  EXPECT_EQ(near->inner.a, 9007199254740993u);  // not representable as a double

  // An empty error text stands for a successful read. The last row falls below the 64-bit range,
  // so it is reported as a floating point value of the wrong type, rounded to the nearest double,
  // whereas -129 is an integer with a value out of range.
  struct SignedCase {
    const char* text;
    std::string error;
  } signed_cases[] = {
      {"-128", ""},
      {"127", ""},
      {"-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {"128", "invalid value: integer `128`, expected i8 at line 1 column 3"},
      {"-9223372036854775809",
       "invalid type: floating point `-9223372036854775808.0`, expected i8 at line 1 column 20"},
  };
  for (const auto& c : signed_cases) {
    std::int8_t value = 0;
    auto status = read_document(c.text, [&](Reader& r) { return r.read_signed(value); });
    EXPECT_EQ(status ? std::string() : status.error().display(), c.error) << c.text;
  }
  // The digits without their sign, 9223372036854775808, are one more than the largest int64, so
  // this fails in a reader that converts them as a positive int64 and negates afterwards.
  std::int64_t smallest = 0;
  ASSERT_TRUE(read_document("-9223372036854775808", [&](Reader& r) { return r.read_signed(smallest); }));
  EXPECT_EQ(smallest, std::numeric_limits<std::int64_t>::min());
}

TEST(JsonReader, FloatsReadAnyNumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"0.72", 0.72}, {"-3", -3.0}, {"1e2", 100.0}, {"2.5E-1", 0.25}, {"1e-400", 0.0}, {"-0", 0.0}};
  // The comparison is exact, except that -0.0 equals 0.0, so the "-0" row accepts either sign.
  // 1e-400 is too small for a double and reads as zero, unlike 1e400, which is an error.
  for (const Case& c : cases) {
    // None of the expected values is -1, so an output left unwritten shows up as a mismatch.
    double value = -1.0;
    auto status = read_document(c.text, [&](Reader& r) { return r.read_f64(value); });
    ASSERT_TRUE(status) << c.text << ": " << status.error().display();
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Single precision rounds to nearest; only from halfway past the largest
  // float does a value become infinite.
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The largest float is about 3.40282347e38 and the halfway point above it about 3.40282357e38,
  // so 3.4028235e38 rounds down to it and 3.4028236e38 becomes infinite. 1e39 also gives infinity
  // and no error.
  const struct {
    const char* text;
    float value;
  } singles[] = {{"0.5", 0.5f},          {"3.4028235e38", kMax},   {"-3.4028235e38", -kMax},
                 {"3.4028236e38", kInf}, {"-3.4028236e38", -kInf}, {"1e39", kInf},
                 {"-1e39", -kInf},       {"1e-50", 0.0f}};
  for (const auto& c : singles) {
    float value = -1.0f;
    auto status = read_document(c.text, [&](Reader& r) { return r.read_f32(value); });
    ASSERT_TRUE(status) << c.text << ": " << status.error().display();
    EXPECT_EQ(value, c.value) << c.text;
  }
  float gain = 0.0f;
  auto refused = read_document("\"0.5\"", [&](Reader& r) { return r.read_f32(gain); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid type: string \"0.5\", expected f32 at line 1 column 5");
  bool flag = false;
  auto number_for_bool = read_document("1", [&](Reader& r) { return r.read_bool(flag); });
  ASSERT_FALSE(number_for_bool);
  EXPECT_EQ(number_for_bool.error().display(), "invalid type: integer `1`, expected a boolean at line 1 column 1");
}

// Depth counts every open array or object, the root included: 128 levels
// read, the 129th is refused at its opening bracket.
TEST(JsonReader, NestingIsLimitedTo128Levels) {
  // The outer object is the first level, hence one bracket fewer than levels. Dropping the opening
  // brace of kValid joins its fields to the same object, so the result is a complete Sample whose
  // unknown key deep must be skipped.
  const auto nested = [](std::size_t levels) {
    return "{\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "," + kValid.substr(1);
  };
  // The second parse in the message runs only if the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(parse(nested(128))) << parse(nested(128)).error().display();
  // The key takes 8 bytes and the 128th bracket, which opens level 129, is at column 8 + 128 =
  // 136.
  EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 136");

  // Here the root is itself an array and counts as level one, so the 129th bracket is refused at
  // column 129.
  const auto skip = [](const std::string& text) {
    return read_document(text, [](Reader& r) { return r.skip_value(); });
  };
  EXPECT_TRUE(skip(std::string(128, '[') + std::string(128, ']')));
  auto refused = skip(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "recursion limit exceeded at line 1 column 129");
  // Depth is given back when a level closes, so long flat lists stay fine.
  std::string wide = "[";
  // Each round opens three levels and closes them again, so the depth never exceeds four. A count
  // that was not given back would pass 128 in the 43rd round.
  for (int i = 0; i < 500; ++i) wide += "[{\"a\":[1]}],";
  // The final 0 follows the last comma, which would otherwise be a trailing comma error.
  wide += "0]";
  EXPECT_TRUE(skip(wide));
}

TEST(JsonReader, MapsDeliverEveryKeyInDocumentOrder) {
  // A vector of pairs keeps both order and repeats. The key b comes twice and is delivered twice,
  // unlike in read_record, where a repeated field is an error.
  std::vector<std::pair<std::string, std::string>> entries;
  auto status = read_document(R"({"b":"1","a":"2","b":"3"})", [&](Reader& r) {
    return r.read_map([&](std::string&& key) -> Status {
      std::string value;
      // The callback reads the value itself and passes a failure on, so no entry is added for a
      // value that could not be read.
      if (auto s = r.read_string(value); !s) return s;
      entries.emplace_back(std::move(key), std::move(value));
      return {};
    });
  });
  ASSERT_TRUE(status) << status.error().display();
  const std::vector<std::pair<std::string, std::string>> expected{{"b", "1"}, {"a", "2"}, {"b", "3"}};
  EXPECT_EQ(entries, expected);

  auto wrong = read_document("[]", [&](Reader& r) { return r.read_map([](std::string&&) { return Status{}; }); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(JsonReader, ErrorRenderings) {
  // Line and column differ so that swapping them in either rendering would be noticed.
  const ReadError error{"missing field `a`", 3, 7};
  EXPECT_EQ(error.display(), "missing field `a` at line 3 column 7");
  EXPECT_EQ(error.debug(), "ReadError { message: \"missing field `a`\", line: 3, column: 7 }");
}

}  // namespace
}  // namespace tambrelo::json
