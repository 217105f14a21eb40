#pragma once
// The kit's theme in a toolkit context: installed once for the context,
// overridden for a child scope, read by every control each frame, and
// written into the toolkit's style. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

// Tokens and the style they were last derived or installed against; the
// style is shared, so that its identity tells whether it changed.
struct ThemeRecord {
  std::shared_ptr<const toolkit::Style> style;
  ThemeTokens tokens;
};

// The installed record lives in the context's temporary memory under this
// id's text; a scoped override is a scope tag of this name.
inline constexpr std::string_view kThemeMemoryKey = "kitra-theme";
inline constexpr std::string_view kScopedThemeTag = "kitra-scoped-theme";

// The tokens for a region: the innermost scoped override, else the installed
// theme, each refreshed to the region's style; else derived from that style.
ThemeTokens current_theme(const toolkit::Region& region);
// The same from the context alone, against the style of its current theme.
ThemeTokens current_theme_for_context(toolkit::Context& ctx);

// Makes the tokens the context's theme and writes them into its style;
// nothing happens when the very same tokens are installed against the very
// same style object and the context's theme agrees with their dark flag.
void install_theme(const ThemeTokens& tokens, toolkit::Context& ctx);

// Writes the tokens and their density into a style.
void apply_theme_to_style(const ThemeTokens& tokens, toolkit::Style& style);

// The toolkit's encoding: 0 dark, 1 light, 2 follow the system (any other
// value follows the system too). The current style's text-rendering options
// are copied into both theme styles first.
void set_theme_preference(toolkit::Context& ctx, std::uint8_t preference);

std::optional<ThemeRecord> stored_theme(toolkit::Context& ctx);
std::optional<ThemeRecord> stored_theme_by_id(toolkit::Context& ctx, toolkit::Id id);
// One scope's own override, not its parents'.
std::shared_ptr<const ThemeRecord> find_scoped_theme(const toolkit::Region& scope);
void tag_scoped_theme(toolkit::RegionBuilder& builder, const ThemeRecord& record);

// Runs contents in a child scope of the region whose kit theme is `tokens`;
// the toolkit's style is not changed. Returns the contents' result (if any)
// and the child scope's response.
template <class F>
auto with_scoped_theme(toolkit::Region& region, const ThemeTokens& tokens, F&& contents) {
  toolkit::RegionBuilder builder;
  tag_scoped_theme(builder, ThemeRecord{region.style_ptr(), tokens});
  return region.scope_builder(std::move(builder), std::forward<F>(contents));
}

}  // namespace tambrelo::widgets
