/*
 * Turns keys into text and back, and answers questions about the pointer buttons and the queued
 * input events. The text functions share one table indexed by the key's numeric value, so its
 * order ties them together. The event queries scan the list anew on each call and store no result.
 * Counting with consumption erases what it counts, so a query that runs after it no longer sees
 * those presses.
 */
#include "tambrelo/toolkit/input.hpp"

#include <algorithm>

namespace tambrelo::toolkit {
namespace {

struct KeyText {
  std::string_view name;
  std::string_view symbol;  // empty: the name
};

// Entry i must describe the key whose value is i, since the lookups cast between the two. An entry
// missing in the middle shifts all later names, and one missing at the end leaves an empty name,
// without a compile error in either case.
constexpr KeyText kKeyTexts[kKeyCount] = {
    {"Down", ""},
    {"Left", ""},
    {"Right", ""},
    {"Up", ""},
    {"Escape", ""},
    {"Tab", ""},
    {"Backspace", ""},
    {"Enter", ""},
    {"Space", ""},
    {"Insert", ""},
    {"Delete", ""},
    {"Home", ""},
    {"End", ""},
    {"PageUp", ""},
    {"PageDown", ""},
    {"Copy", ""},
    {"Cut", ""},
    {"Paste", ""},
    {"Colon", ":"},
    {"Comma", ","},
    {"Backslash", "\\"},
    {"Slash", "/"},
    {"Pipe", "|"},
    {"Questionmark", "?"},
    {"Exclamationmark", "!"},
    {"OpenBracket", "["},
    {"CloseBracket", "]"},
    {"OpenCurlyBracket", "{"},
    {"CloseCurlyBracket", "}"},
    {"Backtick", "`"},
    {"Minus", "-"},
    {"Period", "."},
    {"Plus", "+"},
    {"Equals", "="},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"0", ""},
    {"1", ""},
    {"2", ""},
    {"3", ""},
    {"4", ""},
    {"5", ""},
    {"6", ""},
    {"7", ""},
    {"8", ""},
    {"9", ""},
    {"A", ""},
    {"B", ""},
    {"C", ""},
    {"D", ""},
    {"E", ""},
    {"F", ""},
    {"G", ""},
    {"H", ""},
    {"I", ""},
    {"J", ""},
    {"K", ""},
    {"L", ""},
    {"M", ""},
    {"N", ""},
    {"O", ""},
    {"P", ""},
    {"Q", ""},
    {"R", ""},
    {"S", ""},
    {"T", ""},
    {"U", ""},
    {"V", ""},
    {"W", ""},
    {"X", ""},
    {"Y", ""},
    {"Z", ""},
    {"F1", ""},
    {"F2", ""},
    {"F3", ""},
    {"F4", ""},
    {"F5", ""},
    {"F6", ""},
    {"F7", ""},
    {"F8", ""},
    {"F9", ""},
    {"F10", ""},
    {"F11", ""},
    {"F12", ""},
    {"F13", ""},
    {"F14", ""},
    {"F15", ""},
    {"F16", ""},
    {"F17", ""},
    {"F18", ""},
    {"F19", ""},
    {"F20", ""},
};

}  // namespace

// Unchecked index: the key's value must be below kKeyCount. The view points at a string literal,
// so it stays valid for the whole run.
std::string_view key_name(Key key) { return kKeyTexts[static_cast<std::size_t>(key)].name; }

// The entry "Plus" gives "+", while "Enter" has no symbol and gives its name.
std::string_view key_symbol_or_name(Key key) {
  const KeyText& t = kKeyTexts[static_cast<std::size_t>(key)];
  return t.symbol.empty() ? t.name : t.symbol;
}

// The match is exact and covers names alone: "Plus" is found, "plus" and "+" are not.
std::optional<Key> key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (kKeyTexts[i].name == name) {
      return static_cast<Key>(i);
    }
  }
  return std::nullopt;
}

// The modifiers come out in a fixed order, whatever order they were pressed in. With ctrl, shift
// and the "Plus" key the result is "Ctrl+Shift++".
std::string format_shortcut(const KeyboardShortcut& shortcut) {
  std::string out;
  const Modifiers& m = shortcut.modifiers;
  // One prefix stands for both flags, so a shortcut with both set does not read "Ctrl+Ctrl+".
  if (m.ctrl || m.command) {
    out += "Ctrl+";
  }
  if (m.alt) {
    out += "Alt+";
  }
  if (m.shift) {
    out += "Shift+";
  }
  if (m.mac_cmd) {
    out += "Super+";
  }
  out += key_symbol_or_name(shortcut.key);
  return out;
}

bool PointerState::any_down() const {
  return std::any_of(down.begin(), down.end(), [](bool d) { return d; });
}

bool PointerState::any_pressed() const {
  return std::any_of(pressed.begin(), pressed.end(), [](bool d) { return d; });
}

// Auto-repeats count too, unlike in key_pressed: one press with two repeats gives 3.
std::size_t InputState::num_presses(Key key) const {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [key](const Event& e) {
    const auto* k = std::get_if<event::Key>(&e);
    return k && k->key == key && k->pressed;
  }));
}

// Takes the matching presses out of the list so that later readers do not act on them again. The
// difference in size is the count. Releases of the key stay in the list.
std::size_t InputState::count_and_consume_key(Modifiers modifiers, Key key) {
  std::size_t before = events.size();
  std::erase_if(events, [&](const Event& e) {
    const auto* k = std::get_if<event::Key>(&e);
    return k && k->key == key && k->pressed && k->modifiers.matches_logically(modifiers);
  });
  return before - events.size();
}

// The pointers lead into `events`, so they dangle once the list is changed, for example by
// count_and_consume_key.
std::vector<const event::Composition*> InputState::composition_events() const {
  std::vector<const event::Composition*> out;
  for (const Event& e : events) {
    if (const auto* c = std::get_if<event::Composition>(&e)) {
      out.push_back(c);
    }
  }
  return out;
}

bool InputState::key_pressed(Key key) const {
  return std::any_of(events.begin(), events.end(), [key](const Event& e) {
    const auto* k = std::get_if<event::Key>(&e);
    return k && k->key == key && k->pressed && !k->repeat;
  });
}

}  // namespace tambrelo::toolkit
