#pragma once
// The single-line text edit: edits a caller-owned UTF-8 text in place.
// Typing, Backspace and Delete (Ctrl: a word), Left and Right (Shift
// selects, Ctrl: by word), Home, End, Ctrl+A, undo (Ctrl+Z) and redo
// (Ctrl+Shift+Z, Ctrl+Y), cut, copy and paste; input-method composition
// shows its pre-edit text at the cursor until it commits. While it has
// keyboard focus it keeps the horizontal arrows, the frame's platform output
// asks for the input method, and the context wants keyboard input.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {

// Kept per text edit in the context's memory: the cursor and selection (in
// characters), the composition in progress, the undo history.
struct TextEditState {
  struct Snapshot {
    std::string text;
    std::size_t cursor = 0;
    bool operator==(const Snapshot&) const = default;
  };

  std::size_t cursor = 0;
  std::size_t anchor = 0;  // the other end of the selection; == cursor: none
  bool composing = false;
  std::string preedit;
  float scroll_x = 0.0f;
  std::vector<Snapshot> undo;
  std::vector<Snapshot> redo;
  bool typing = false;     // the last change was typing (typed characters undo together)
  bool had_focus = false;  // in the last pass

  static std::optional<TextEditState> load(Context& ctx, Id id);
  void store(Context& ctx, Id id) const;

  bool has_selection() const { return cursor != anchor; }
  // Records the text as an undo step (when it differs from the last one).
  void record_undo(const std::string& text);
  // Empties the text as one undoable step; the cursor goes to 0.
  void clear(std::string& text);
  void set_cursor(std::size_t char_index);
};

struct TextEditOutput {
  Response response;  // changed when the text changed this pass
  TextEditState state;
  bool composing = false;
};

class TextEdit {
 public:
  static TextEdit singleline(std::string& text) { return TextEdit(text); }

  TextEdit& id(Id id) {
    id_ = id;
    return *this;
  }
  TextEdit& frame(bool f) {
    frame_ = f;
    return *this;
  }
  TextEdit& hint_text(std::string hint) {
    hint_ = std::move(hint);
    return *this;
  }
  TextEdit& hint_color(Color32 c) {
    hint_color_ = c;
    return *this;
  }
  TextEdit& text_color(Color32 c) {
    text_color_ = c;
    return *this;
  }
  TextEdit& font(FontId font) {
    font_ = std::move(font);
    return *this;
  }
  // Not finite: the available width.
  TextEdit& desired_width(float w) {
    width_ = w;
    return *this;
  }
  TextEdit& interactive(bool i) {
    interactive_ = i;
    return *this;
  }
  TextEdit& char_limit(std::size_t n) {
    char_limit_ = n;
    return *this;
  }
  TextEdit& accessible_label(std::string label) {
    label_ = std::move(label);
    return *this;
  }

  TextEditOutput show(Region& region);

 private:
  explicit TextEdit(std::string& text) : text_(&text) {}
  std::string* text_;
  std::optional<Id> id_;
  bool frame_ = true;
  std::string hint_;
  std::optional<Color32> hint_color_;
  std::optional<Color32> text_color_;
  std::optional<FontId> font_;
  float width_ = std::numeric_limits<float>::infinity();
  bool interactive_ = true;
  std::size_t char_limit_ = static_cast<std::size_t>(-1);
  std::optional<std::string> label_;
};

}  // namespace tambrelo::toolkit
