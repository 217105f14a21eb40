#pragma once
// The application's look in a toolkit context: theme preference, zoom, the
// palette of the effective theme as the kit's tokens, and the application's
// own radii, shadows, spacing and scroll bars. Main thread only; called at
// start and whenever theme, scale or back end change, never every frame.

#include "app/runtime/app_palette.hpp"
#include "settings/app_settings.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo {

inline constexpr float kMinZoom = 0.8f;
inline constexpr float kMaxZoom = 1.5f;

// The kit's tokens made from a palette; reduced motion is the software flag.
widgets::ThemeTokens app_theme_tokens(const AppPalette& palette, bool software_rendering);

// Installs the look and returns the palette in use.
AppPalette install_app_theme(toolkit::Context& ctx, ThemeMode theme, float ui_scale, bool software_rendering);

}  // namespace tambrelo
