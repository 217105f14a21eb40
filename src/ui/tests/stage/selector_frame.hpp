#pragma once
// A frame context over plain status records, as the application builds it
// for a pass.

#include "app/passes/frame_records.hpp"

namespace tambrelo::ui::test {

inline UiFrameContext selector_frame_context(const RuntimeStatus& status, const AppSettings& settings,
                                             UiLocale locale) {
  UiFrameContext f = frame_of_status(status, settings);
  f.locale = locale;
  return f;
}

}  // namespace tambrelo::ui::test
