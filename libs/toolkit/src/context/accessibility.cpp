/*
 * Maps each widget role to the lower-case words that name it, as a view of a string literal, so
 * the result never dangles.
 */
#include "tambrelo/toolkit/accessibility.hpp"

namespace tambrelo::toolkit {

std::string_view role_name(WidgetRole role) {
  switch (role) {
    case WidgetRole::Label: return "label";
    case WidgetRole::Link: return "link";
    case WidgetRole::TextEdit: return "text edit";
    case WidgetRole::Button: return "button";
    case WidgetRole::Checkbox: return "checkbox";
    case WidgetRole::RadioButton: return "radio button";
    case WidgetRole::SelectableLabel: return "selectable";
    case WidgetRole::ComboBox: return "combo box";
    case WidgetRole::Slider: return "slider";
    case WidgetRole::DragValue: return "drag value";
    case WidgetRole::Image: return "image";
    case WidgetRole::ProgressIndicator: return "progress indicator";
    case WidgetRole::Window: return "window";
    // Other leaves the switch for the shared return, which also catches a value outside the
    // enumeration; with no default label, compilers can warn about an unhandled role.
    case WidgetRole::Other: break;
  }
  return "other";
}

}  // namespace tambrelo::toolkit
