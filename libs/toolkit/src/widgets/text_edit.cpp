/*
 * A single-line text field that edits the caller's string in place. Each pass loads the state kept
 * under the widget's id, lets the pointer place the cursor, feeds the input events to an Editor
 * while focused, then scrolls, paints and stores the state again. Cursor and anchor count
 * characters, not bytes, and the selection lies between them. Text being composed by an input
 * method stays in the state and is only drawn into the line until it is committed. Undo keeps
 * whole copies of the text.
 */
#include "tambrelo/toolkit/text_edit.hpp"

#include <algorithm>
#include <cmath>

#include "context/context_impl.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr std::size_t kUndoDepth = 100;
constexpr Margin kFramedMargin{4.0f, 4.0f, 2.0f, 2.0f};

// Turns a character index into a byte offset: in "éa", character 1 starts at byte 2. Every cut
// into the string goes through it, so no UTF-8 sequence is split.
std::size_t byte_of(std::string_view text, std::size_t chars) { return first_chars(text, chars).size(); }

bool is_space(char32_t c) { return c == U' ' || c == U'\t'; }

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    out.push_back(decode_utf8(text, i));
  }
  return out;
}

// The character index of the next word boundary before or after `from`.
std::size_t word_left(std::string_view text, std::size_t from) {
  // Skips blanks first, then the word before them: in "foo bar" followed by two spaces, index 9
  // goes to 7 and then to 4. Only space and tab divide words, so punctuation counts as part of
  // one.
  auto cs = decode(text);
  std::size_t i = std::min(from, cs.size());
  while (i > 0 && is_space(cs[i - 1])) --i;
  while (i > 0 && !is_space(cs[i - 1])) --i;
  return i;
}

std::size_t word_right(std::string_view text, std::size_t from) {
  // The mirror of word_left: from index 3 in "foo bar" it passes the space to 4 and stops at 7,
  // the end of the word.
  auto cs = decode(text);
  std::size_t i = std::min(from, cs.size());
  while (i < cs.size() && is_space(cs[i])) ++i;
  while (i < cs.size() && !is_space(cs[i])) ++i;
  return i;
}

// Printable text for a single line: control characters and line breaks go.
std::string single_line(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    // Remembers where the character began, so its own bytes are copied without encoding it again.
    // A line break leaves no blank behind: "a", newline, "b" becomes "ab".
    std::size_t start = i;
    char32_t c = decode_utf8(in, i);
    if (c < 0x20 || c == 0x7F) {
      continue;
    }
    out.append(in.substr(start, i - start));
  }
  return out;
}

// Works directly on the caller's text and the loaded state through references, so it must not
// outlive either. Each edit calls begin_change before touching the text, because the undo snapshot
// has to hold what was there before.
struct Editor {
  std::string& text;
  TextEditState& s;
  std::size_t limit;

  std::size_t len() const { return char_count(text); }
  std::size_t lo() const { return std::min(s.cursor, s.anchor); }
  std::size_t hi() const { return std::max(s.cursor, s.anchor); }

  void begin_change(bool typing) {
    // A run of typed characters shares one undo step: typing "abc" into an empty field records the
    // empty text once, and a single undo removes all three. Any other change starts a step of its
    // own.
    if (!(typing && s.typing)) {
      s.record_undo(text);
    }
    s.typing = typing;
  }
  void erase_range(std::size_t a, std::size_t b) {
    // Expects a no greater than b, both in characters. Both offsets are taken before the erase,
    // which would shift the second.
    std::size_t ba = byte_of(text, a);
    std::size_t bb = byte_of(text, b);
    text.erase(ba, bb - ba);
    s.cursor = s.anchor = a;
  }
  void insert(std::string_view raw, bool typing) {
    std::string t = single_line(raw);
    // With a selection the call goes on even for empty text, which then simply deletes what was
    // selected.
    if (t.empty() && !s.has_selection()) {
      return;
    }
    begin_change(typing);
    if (s.has_selection()) {
      erase_range(lo(), hi());
    }
    // Counted after the selection is gone, so replaced text makes room. With a limit of 10 and 8
    // characters present, pasting "abcd" adds just "ab"; a text already over the limit gets
    // nothing.
    std::size_t room = limit > len() ? limit - len() : 0;
    std::string_view fit = first_chars(t, room);
    text.insert(byte_of(text, s.cursor), fit);
    s.cursor = s.anchor = s.cursor + char_count(fit);
  }
  void delete_back(bool word) {
    // A selection is deleted as a whole, with or without the word modifier.
    if (s.has_selection()) {
      begin_change(false);
      erase_range(lo(), hi());
    } else if (s.cursor > 0) {
      begin_change(false);
      erase_range(word ? word_left(text, s.cursor) : s.cursor - 1, s.cursor);
    }
  }
  void delete_forward(bool word) {
    if (s.has_selection()) {
      begin_change(false);
      erase_range(lo(), hi());
    } else if (s.cursor < len()) {
      begin_change(false);
      erase_range(s.cursor, word ? word_right(text, s.cursor) : s.cursor + 1);
    }
  }
  void move_to(std::size_t to, bool select) {
    // Limited here, so callers may pass one past the end. Ending the typing run makes whatever is
    // typed after a move a separate undo step.
    s.cursor = std::min(to, len());
    if (!select) {
      s.anchor = s.cursor;
    }
    s.typing = false;
  }
  std::string selected() const {
    std::size_t a = byte_of(text, lo());
    return text.substr(a, byte_of(text, hi()) - a);
  }
  void undo() {
    while (!s.undo.empty()) {
      TextEditState::Snapshot snap = std::move(s.undo.back());
      s.undo.pop_back();
      // A snapshot can equal the current text, for instance after typing at the character limit.
      // Such steps are dropped, so that one undo always shows a change if there is one to show.
      if (snap.text == text) {
        continue;
      }
      s.redo.push_back({text, s.cursor});
      text = std::move(snap.text);
      // text has been replaced by now, so len() measures the restored text.
      s.cursor = s.anchor = std::min(snap.cursor, len());
      break;
    }
    s.typing = false;
  }
  void redo() {
    if (s.redo.empty()) {
      return;
    }
    TextEditState::Snapshot snap = std::move(s.redo.back());
    s.redo.pop_back();
    // Pushed directly, not through record_undo, which would empty the redo list and lose the steps
    // still to come.
    s.undo.push_back({text, s.cursor});
    text = std::move(snap.text);
    s.cursor = s.anchor = std::min(snap.cursor, len());
    s.typing = false;
  }
};

// The character boundary nearest to x in the laid-out text.
std::size_t char_at(const Galley& g, float x) {
  std::size_t best = 0;
  float best_d = std::abs(g.x_of_char(0) - x);
  for (std::size_t n = 1; n <= g.char_count(); ++n) {
    float d = std::abs(g.x_of_char(n) - x);
    // The strict comparison gives a tie to the earlier boundary: with boundaries at 0, 8 and 16, x
    // = 13 picks 2 while x = 12 picks 1.
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  return best;
}

}  // namespace

std::optional<TextEditState> TextEditState::load(Context& ctx, Id id) {
  // The result is a copy: changes made to it reach the widget only if store() puts them back
  // before the next show().
  return ctx.memory().get_temp<TextEditState>(id);
}

void TextEditState::store(Context& ctx, Id id) const { ctx.memory().insert_temp(id, *this); }

void TextEditState::record_undo(const std::string& text) {
  // Must run before the text changes. A text equal to the newest snapshot is not recorded twice,
  // and past the depth limit the oldest snapshot goes.
  if (undo.empty() || undo.back().text != text) {
    undo.push_back({text, cursor});
    if (undo.size() > kUndoDepth) {
      undo.erase(undo.begin());
    }
  }
  // Redo steps lead on from the text that was undone to, so a new change makes them meaningless.
  redo.clear();
}

void TextEditState::clear(std::string& text) {
  // Recorded first, so that the user can undo a clear made by the program.
  record_undo(text);
  text.clear();
  cursor = anchor = 0;
  typing = false;
}

void TextEditState::set_cursor(std::size_t char_index) {
  // Not checked against any text here; show() limits both indices once it has loaded the state.
  cursor = anchor = char_index;
  typing = false;
}

TextEditOutput TextEdit::show(Region& region) {
  Context& ctx = region.ctx();
  const Style& style = region.style();
  const Visuals& v = style.visuals;
  Id id = id_ ? *id_ : region.next_auto_id();
  FontId font = font_.value_or(style.override_font_id.value_or(style.font_of(TextStyle::Body)));
  float row = ctx.row_height(font);
  Margin margin = frame_ ? kFramedMargin : Margin{};

  // Size and interaction.
  float width = std::isfinite(width_) ? width_ : region.available_width();
  // With neither a set width nor a bounded region there is nothing to fill, and the field gets no
  // width.
  if (!std::isfinite(width)) {
    width = 0.0f;
  }
  bool interactive = interactive_ && region.is_enabled();
  Rect rect = region.allocate_space({std::max(width, 0.0f), row + margin.top + margin.bottom});
  // Marked before the interaction, which then leaves Space and Enter to the typing.
  if (interactive) {
    ctx.mark_text_edit(id);
  }
  Response response = region.interact(rect, id, interactive ? Sense::click_and_drag() : Sense::hover());
  Rect inner({rect.min.x + margin.left, rect.min.y + margin.top},
             {rect.max.x - margin.right, rect.max.y - margin.bottom});

  std::string& text = *text_;
  TextEditState state = TextEditState::load(ctx, id).value_or(TextEditState{});
  std::size_t n = char_count(text);
  // The program may have shortened the string since the last pass, and the indices must fit before
  // anything cuts by them.
  state.cursor = std::min(state.cursor, n);
  state.anchor = std::min(state.anchor, n);
  // Kept to tell at the end whether this pass changed the text, and to report the former value.
  const std::string before = text;
  Editor ed{text, state, char_limit_};
  Color32 text_color = text_color_.value_or(v.override_text_color.value_or(v.widgets.inactive.fg_stroke.color));
  const InputState& in = ctx.input();

  // The pointer places the cursor and selects; a press elsewhere lets go.
  bool placed = false;
  if (interactive) {
    auto galley = ctx.layout_single_line(text, font, text_color);
    std::optional<Pos2> pos = in.pointer.latest_pos;
    // A press here (released in the same frame or not) places the cursor.
    bool pressed_here = in.pointer.primary_pressed() &&
                        (response.is_pointer_button_down_on() || response.clicked_by(PointerButton::Primary));
    // Only the pass that saw the pointer's events moves the cursor, and it
    // measures against where the text was shown and hit: the pass that
    // lays the frame out anew may have moved it.
    bool fresh = ctx.current_pass_index() == 0;
    if (pos && fresh && (pressed_here || response.dragged())) {
      const detail::WidgetRecord* shown = ctx.impl().last_pass.find(id);
      float origin = shown ? shown->rect.min.x + margin.left : inner.min.x;
      // From screen to text coordinates: with the origin at 100 and the text scrolled by 30, a
      // press at 150 falls on x = 80.
      std::size_t at = char_at(*galley, pos->x - origin + state.scroll_x);
      if (pressed_here) {
        response.request_focus();
        // Shift keeps the anchor, so the press extends the selection. placed then stops the focus
        // step below from sending the cursor to the end.
        ed.move_to(at, in.modifiers.shift);
        placed = true;
      } else if (response.dragged()) {
        ed.move_to(at, true);
      }
    }
    if (response.double_clicked()) {
      // Selects everything. n still holds, as no event has edited the text yet, and this comes
      // after the press so that it overrides the cursor just placed.
      state.anchor = 0;
      state.cursor = n;
    }
    // Done before focused is computed, so the events of this same pass no longer reach the field.
    if (response.has_focus() && in.pointer.primary_pressed() && !response.contains_pointer()) {
      response.surrender_focus();
    }
  }

  bool focused = interactive && response.has_focus();
  if (focused && !state.had_focus && !placed) {
    // Focus from the keyboard or the program: the cursor goes to the end.
    state.cursor = state.anchor = n;
  }
  state.had_focus = focused;
  if (focused) {
    ctx.set_focus_lock_filter(id, EventFilter{true, false, false});
    InputState& input = ctx.input_mut();
    // Events the field uses are left out of this list, so widgets that look at the input later in
    // the pass do not act on them again.
    std::vector<Event> kept;
    kept.reserve(input.events.size());
    for (Event& e : input.events) {
      bool used = false;
      if (const auto* t = std::get_if<event::Text>(&e)) {
        // Plain text ends an open composition, or its pre-edit would still be drawn next to the
        // text inserted here.
        if (state.composing) {
          state.composing = false;
          state.preedit.clear();
        }
        ed.insert(t->text, true);
        used = true;
      } else if (const auto* c = std::get_if<event::Composition>(&e)) {
        // The events stay for others who want to know about the composition.
        switch (c->kind) {
          case event::Composition::Kind::Start:
            state.composing = true;
            state.preedit.clear();
            break;
          case event::Composition::Kind::Update:
            // An empty update leaves nothing to compose, and ordinary keys work again.
            state.composing = !c->text.empty();
            state.preedit = c->text;
            break;
          case event::Composition::Kind::Commit:
            state.composing = false;
            state.preedit.clear();
            // Not counted as typing, so each commit can be undone by itself.
            ed.insert(c->text, false);
            break;
          case event::Composition::Kind::End:
            state.composing = false;
            state.preedit.clear();
            break;
        }
      } else if (std::holds_alternative<event::Copy>(e)) {
        if (state.has_selection()) {
          ctx.copy_text(ed.selected());
        }
        used = true;
      } else if (std::holds_alternative<event::Cut>(e)) {
        if (state.has_selection()) {
          // Copied before the deletion, which collapses the selection. The event is used up even
          // with nothing selected.
          ctx.copy_text(ed.selected());
          ed.delete_back(false);
        }
        used = true;
      } else if (const auto* p = std::get_if<event::Paste>(&e)) {
        ed.insert(p->text, false);
        used = true;
      } else if (const auto* k = std::get_if<event::Key>(&e); k && k->pressed && !state.composing) {
        const Modifiers& m = k->modifiers;
        bool word = m.ctrl || m.command;
        used = true;
        switch (k->key) {
          case Key::Backspace: ed.delete_back(word); break;
          case Key::Delete: ed.delete_forward(word); break;
          case Key::ArrowLeft:
            // Without Shift, an arrow collapses a selection to its edge instead of moving from the
            // cursor: with 2 to 5 selected, left goes to 2 and right to 5.
            if (state.has_selection() && !m.shift) {
              ed.move_to(ed.lo(), false);
            } else {
              // The index is unsigned and would wrap below zero, so the start is checked here; at
              // the other end move_to sets the limit.
              ed.move_to(word ? word_left(text, state.cursor) : (state.cursor > 0 ? state.cursor - 1 : 0), m.shift);
            }
            break;
          case Key::ArrowRight:
            if (state.has_selection() && !m.shift) {
              ed.move_to(ed.hi(), false);
            } else {
              ed.move_to(word ? word_right(text, state.cursor) : state.cursor + 1, m.shift);
            }
            break;
          case Key::Home: ed.move_to(0, m.shift); break;
          case Key::End: ed.move_to(ed.len(), m.shift); break;
          case Key::A:
            // Without Ctrl or Command the key event is left for others; the letter itself is
            // entered through event::Text.
            used = word;
            if (word) {
              state.anchor = 0;
              state.cursor = ed.len();
              state.typing = false;
            }
            break;
          case Key::Z:
            used = word;
            if (word) {
              m.shift ? ed.redo() : ed.undo();
            }
            break;
          case Key::Y:
            used = word;
            if (word) {
              ed.redo();
            }
            break;
          default: used = false; break;
        }
      }
      if (!used) {
        // Moving from the event is fine, as the old list is replaced right after the loop.
        kept.push_back(std::move(e));
      }
    }
    input.events = std::move(kept);
  } else if (state.composing && !focused) {
    // A composition does not survive the focus.
    state.composing = false;
    state.preedit.clear();
  }

  // What is shown: the text with the pre-edit at the cursor.
  std::size_t cursor_byte = byte_of(text, state.cursor);
  // Only this copy gets the pre-edit; the caller's string stays as it was until the commit.
  std::string shown = text;
  if (state.composing) {
    shown.insert(cursor_byte, state.preedit);
  }
  auto galley = ctx.layout_single_line(shown, font, text_color);
  // While composing, the cursor is drawn behind the pre-edit, though state.cursor still marks the
  // place where it begins.
  float cursor_x = galley->x_of_char(state.cursor + (state.composing ? char_count(state.preedit) : 0));
  // Keep the cursor in view.
  float view = std::max(inner.width(), 0.0f);
  // Scrolls just far enough: in a view of 100, a cursor at 130 with no scroll gives 30. The clamp
  // below draws the text back when it gets shorter, so 60 of text in that view returns to 0.
  if (cursor_x - state.scroll_x > view) state.scroll_x = cursor_x - view;
  if (cursor_x - state.scroll_x < 0.0f) state.scroll_x = cursor_x;
  state.scroll_x = std::clamp(state.scroll_x, 0.0f, std::max(galley->size.x - view + 1.0f, 0.0f));

  Pos2 text_pos{inner.min.x - state.scroll_x, inner.center().y - galley->size.y / 2.0f};
  if (region.is_rect_visible(rect)) {
    Painter painter = region.painter();
    if (frame_) {
      const WidgetVisuals& wv = response.hovered() ? v.widgets.hovered : v.widgets.inactive;
      Stroke stroke = focused ? v.selection.stroke : wv.bg_stroke;
      painter.rect(rect, v.widgets.inactive.corner_radius, v.text_edit_bg_color.value_or(v.extreme_bg_color), stroke);
    }
    // One unit wider than the inner area, since the cursor line can stand right on its edge.
    Painter clipped = painter.with_clip_rect(inner.expand(1.0f));
    if (focused && state.has_selection()) {
      float x0 = galley->x_of_char(std::min(state.cursor, state.anchor));
      float x1 = galley->x_of_char(std::max(state.cursor, state.anchor));
      clipped.rect_filled(Rect({text_pos.x + x0, inner.min.y}, {text_pos.x + x1, inner.max.y}), {},
                          v.selection.bg_fill);
    }
    // Tests what is shown, not the text, so a pre-edit in an empty field hides the hint.
    if (shown.empty() && !hint_.empty()) {
      Color32 hint_color = hint_color_.value_or(v.weak_text());
      auto hint = ctx.layout_single_line(hint_, font, hint_color);
      clipped.galley({inner.min.x, inner.center().y - hint->size.y / 2.0f}, hint);
    }
    clipped.galley(text_pos, galley);
    if (state.composing && !state.preedit.empty()) {
      float p0 = galley->x_of_char(state.cursor);
      float p1 = galley->x_of_char(state.cursor + char_count(state.preedit));
      float y = text_pos.y + galley->size.y - 1.0f;
      clipped.line_segment({text_pos.x + p0, y}, {text_pos.x + p1, y}, Stroke(1.0f, text_color));
    }
    if (focused) {
      const TextCursorStyle& cs = v.text_cursor;
      bool on = true;
      if (cs.blink && cs.on_duration > 0.0f && cs.off_duration > 0.0f) {
        double period = static_cast<double>(cs.on_duration + cs.off_duration);
        // With 0.6 s on and 0.4 s off, time 3.7 gives phase 0.7: the cursor is off, and a repaint
        // is due in 0.3 s. Waking only at the next switch spares the frames between.
        double phase = std::fmod(ctx.input_time(), period);
        on = phase < cs.on_duration;
        ctx.request_repaint_after_secs(on ? cs.on_duration - phase : period - phase);
      }
      if (on) {
        float x = text_pos.x + cursor_x;
        clipped.line_segment({x, inner.min.y}, {x, inner.max.y}, cs.stroke);
      }
    }
  }
  if (focused) {
    float x = text_pos.x + cursor_x;
    // Reported even when the field is not painted, so the input method knows the cursor's place as
    // long as the focus lasts.
    ctx.set_ime_output({rect, Rect({x, inner.min.y}, {x + 1.0f, inner.max.y})});
  }

  // Compares contents, so edits that cancel each other out within one pass do not count as a
  // change.
  bool changed = text != before;
  if (changed) {
    response.mark_changed();
  }
  WidgetInfo info;
  info.role = WidgetRole::TextEdit;
  info.enabled = interactive;
  info.label = label_.value_or(hint_);
  info.value = text;
  if (changed) {
    info.previous_value = before;
  }
  if (!hint_.empty()) {
    info.hint = hint_;
  }
  response.widget_info(std::move(info));
  // Stored last, so the next pass starts from this one's edits, scroll and focus.
  state.store(ctx, id);
  return {response, state, state.composing};
}

}  // namespace tambrelo::toolkit
