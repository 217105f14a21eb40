/*
 * Chooses the colour tokens for a widget region and installs a chosen set into a context. A lookup
 * goes from the region outward through its parents for a tagged record, then to the record in the
 * context's memory, and last derives tokens from the plain style. Stored tokens are refreshed
 * against the style in use, so later style edits show through. install_theme writes the context
 * record that these lookups read.
 */
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {

using toolkit::Context;
using toolkit::Id;
using toolkit::Region;
using toolkit::Style;
using toolkit::Theme;
using toolkit::ThemePreference;

namespace {

const Id& theme_memory_id() {
  static const Id id = Id::make(kThemeMemoryKey);
  return id;
}

const ThemeRecord* stored_record(Context& ctx) { return ctx.memory().temp_ptr<ThemeRecord>(theme_memory_id()); }

ThemeTokens lookup(Context& ctx, const Style& style) {
  if (const ThemeRecord* stored = stored_record(ctx)) {
    return refresh_theme_tokens(stored->tokens, *stored->style, style);
  }
  return theme_tokens_from_style(style);
}

// Bytes other than 0 and 1, such as 2 or 255, all mean System.
ThemePreference preference_from_byte(std::uint8_t preference) {
  switch (preference) {
    case 0: return ThemePreference::Dark;
    case 1: return ThemePreference::Light;
    default: return ThemePreference::System;
  }
}

}  // namespace

std::optional<ThemeRecord> stored_theme_by_id(Context& ctx, Id id) { return ctx.memory().get_temp<ThemeRecord>(id); }

std::optional<ThemeRecord> stored_theme(Context& ctx) { return stored_theme_by_id(ctx, theme_memory_id()); }

std::shared_ptr<const ThemeRecord> find_scoped_theme(const Region& scope) {
  for (const toolkit::ScopeTag& tag : scope.tags()) {
    // The cast below checks nothing at run time, so the type must match as well as the name.
    if (tag.name == kScopedThemeTag && tag.type == typeid(ThemeRecord)) {
      return std::static_pointer_cast<const ThemeRecord>(tag.value);
    }
  }
  return nullptr;
}

void tag_scoped_theme(toolkit::RegionBuilder& builder, const ThemeRecord& record) {
  builder.tag<ThemeRecord>(std::string(kScopedThemeTag), std::make_shared<const ThemeRecord>(record));
}

ThemeTokens current_theme(const Region& region) {
  for (const Region* scope = &region; scope != nullptr; scope = scope->parent()) {
    if (std::shared_ptr<const ThemeRecord> scoped = find_scoped_theme(*scope)) {
      // Compared with the asking region's own style, not the style of the scope that holds the
      // tag.
      return refresh_theme_tokens(scoped->tokens, *scoped->style, region.style());
    }
  }
  return lookup(region.ctx(), region.style());
}

ThemeTokens current_theme_for_context(Context& ctx) {
  std::shared_ptr<const Style> style = ctx.style();
  return lookup(ctx, *style);
}

void set_theme_preference(Context& ctx, std::uint8_t preference) {
  toolkit::TextRenderingOptions options = ctx.style()->visuals.text_rendering;
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    std::shared_ptr<const Style> style = ctx.style_of(theme);
    if (style->visuals.text_rendering != options) {
      Style copy = *style;
      copy.visuals.text_rendering = options;
      ctx.set_style_of(theme, std::move(copy));
    }
  }
  ctx.set_theme_preference(preference_from_byte(preference));
}

void install_theme(const ThemeTokens& tokens, Context& ctx) {
  std::shared_ptr<const Style> current = ctx.style();
  const ThemeRecord* stored = stored_record(ctx);
  Theme wanted = tokens.dark ? Theme::Dark : Theme::Light;
  // The style is compared by pointer, so a style replaced since the last install forces a new one
  // even when the tokens are equal.
  if (ctx.theme() == wanted && stored != nullptr && stored->tokens == tokens && stored->style == current) {
    return;
  }

  // Copied before the preference changes, since that may change which style the context returns.
  Style copy = *current;
  apply_theme_to_style(tokens, copy);
  set_theme_preference(ctx, tokens.dark ? 0 : 1);
  auto installed = std::make_shared<const Style>(std::move(copy));
  // Context and record are given the same object, because the early return above compares that
  // pointer.
  ctx.set_style(installed);
  // Kept for the context's life: it is replaced, never collected.
  ctx.memory().insert_temp_kept(theme_memory_id(), ThemeRecord{std::move(installed), tokens});
}

}  // namespace tambrelo::widgets
