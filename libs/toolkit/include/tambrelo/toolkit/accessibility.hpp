#pragma once
// Accessibility records: what each widget reports about itself (its role,
// label, value and state). The library underneath has no accessibility
// bridge, so the records are handed out with the frame output for whatever
// consumes them (tests, or an assistive-technology bridge).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/id.hpp"

namespace tambrelo::toolkit {

enum class WidgetRole : std::uint8_t {
  Label,
  Link,
  TextEdit,
  Button,
  Checkbox,
  RadioButton,
  SelectableLabel,  // a tab, a list entry
  ComboBox,
  Slider,
  DragValue,
  Image,
  ProgressIndicator,
  Window,
  Other,
};

std::string_view role_name(WidgetRole role);

struct WidgetInfo {
  WidgetRole role = WidgetRole::Other;
  bool enabled = true;
  std::string label;
  std::optional<std::string> value;           // the value as text (a text field's text, a readout)
  std::optional<std::string> previous_value;  // a text field's text before this frame's change
  std::optional<double> numeric_value;
  std::optional<std::string> hint;  // a text field's hint
  std::optional<bool> selected;
  std::optional<bool> checked;
  std::optional<std::string> state;  // free state text ("held", "sustained")

  static WidgetInfo labelled(WidgetRole role, bool enabled, std::string label) {
    WidgetInfo w;
    w.role = role;
    w.enabled = enabled;
    w.label = std::move(label);
    return w;
  }
  static WidgetInfo selected_labelled(WidgetRole role, bool enabled, bool selected, std::string label) {
    WidgetInfo w = labelled(role, enabled, std::move(label));
    w.selected = selected;
    return w;
  }
  bool operator==(const WidgetInfo&) const = default;
};

// One record of a frame: the widget's identity and rectangle, whether it had
// keyboard focus, and its report.
struct AccessNode {
  Id id;
  Rect rect;
  bool focused = false;
  WidgetInfo info;
};

}  // namespace tambrelo::toolkit
