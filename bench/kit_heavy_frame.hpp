/*
 * Builds the same crowded screen anew on each call, so that benchmarks can time it over and over.
 * Heavy is constructed once and its show runs once per frame: it installs the theme, picks the
 * next filter query, lays out the row with the open select, then the buttons, and shows the dialog
 * last. The frame counter, the texts and the option list live in Heavy, so one object has to last
 * through the whole run. Options also works without Heavy, for timing the filter alone.
 */
#pragma once
// The kit's heaviest frame at 1280 x 620: an open select of 200 options
// whose query changes every frame, a modal dialog with callouts and stat
// tiles over 40 buttons, a tab strip and a search field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/components/modal/modal.hpp"
#include "tambrelo/widgets/components/search_field/search_field.hpp"
#include "tambrelo/widgets/components/select/select.hpp"
#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"
#include "tambrelo/widgets/components/tabs/tabs.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets::bench {

using toolkit::Context;
using toolkit::Region;

inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 620;
inline constexpr std::size_t kOptions = 200;

// Labels like "Output 17 · Café" and details like "Device 17": mostly ASCII,
// some accented, as device and port lists are.
struct Options {
  std::vector<std::string> labels, details;
  std::vector<SelectOption> options;
  Options() {
    // All strings are in place before the second loop builds options from them, so no push_back
    // can move a string that an option was already built from. The accented ending falls on 0, 7,
    // 14 and so on to 196, 29 of the 200 labels.
    for (std::size_t i = 0; i < kOptions; ++i) {
      labels.push_back("Output " + std::to_string(i) + (i % 7 == 0 ? " · Café" : " · Studio"));
      details.push_back("Device " + std::to_string(i));
    }
    // The last field is false for 5, 16, 27 and so on to 192, 18 of the 200 options.
    for (std::size_t i = 0; i < kOptions; ++i) options.push_back({details[i], labels[i], kNoIcon, i % 11 != 5});
  }
};

// In the lower-cased texts the first four occur in every label, "output 1" in 111 (1, 10 to 19,
// 100 to 199), "café" in 29, "studio" in 171, and "device 19" in 11 details (19, 190 to 199).
inline const char* const kQueries[] = {"o", "ou", "out", "outp", "output 1", "café", "studio", "device 19"};

struct Heavy {
  Options opts;
  std::size_t chosen = 3;
  std::size_t tab = 1;
  std::string search = "grand";
  std::string query;
  std::vector<float> samples;
  int frame = 0;

  Heavy() {
    // 37 % 17 is 3, so the values climb by 3/17 and wrap: 0, 3/17 up to 15/17, then 1/17. They
    // stay below 1 and are the same in every run.
    for (int i = 0; i < 48; ++i) samples.push_back(static_cast<float>((i * 37) % 17) / 17.0f);
  }

  void show(Context& ctx) {
    install_theme(theme_tokens_from_style(*ctx.style()), ctx);
    // Set before the select gets its pointer to query, replacing whatever the last frame left
    // there. Frame 0 takes "o", frame 7 "device 19" and frame 8 "o" again.
    query = kQueries[frame++ % std::size(kQueries)];
    Region root(ctx, toolkit::Id::make("heavy"), toolkit::LayerId::background(), ctx.screen_rect(), ctx.screen_rect(),
                ctx.style());
    root.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& row) {
      row.set_item_spacing({6.0f, 6.0f});
      SearchField{.id_salt = toolkit::Id::make("search"), .query = &search, .hint = "Search…", .clear_text = "Clear"}
          .show(row);
      const toolkit::Id salt = toolkit::Id::make("devices");
      // Requested on every frame and ahead of the select. The id comes from the select's own salt
      // and from row, the region it is shown in, so salt and region have to change together in
      // both places.
      ctx.open_popup(row.make_persistent_id(salt).with("popup"));
      Select{.width = 220.0f, .id_salt = salt, .search_query = &query, .search_hint = "Filter"}.show(row, chosen,
                                                                                                     opts.options);
      static const TabItem tabs[] = {
          {std::nullopt, "Sound"}, {"2", "Audio"}, {std::nullopt, "MIDI"}, {std::nullopt, "About"}};
      Tabs{.items = tabs, .id_salt = toolkit::Id::make("tabs"), .selected = tab}.show(row);
    });
    root.add_space(8.0f);
    root.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min).with_cross_justify(false), [&](Region& grid) {
      grid.set_item_spacing({6.0f, 6.0f});
      static const ButtonKind kinds[] = {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Ghost,
                                         ButtonKind::SoftDanger, ButtonKind::Danger};
      for (int i = 0; i < 40; ++i) Button{.label = "Button", .kind = kinds[i % 5]}.show(grid);
    });

    Modal{.id = toolkit::Id::make("about"),
          .width = 640.0f,
          .header = ModalHeader{.icon = 132,
                                .tone = Tone::Primary,
                                .title = "Diagnostics",
                                .subtitle = "Audio and MIDI",
                                .close_tooltip = "Close"}}
        .show(
            ctx,
            [&](Region& body) {
              // The four callouts share their texts, so the tone goes into each id_salt to keep
              // them distinct.
              for (Tone tone : {Tone::Neutral, Tone::Accent, Tone::Warning, Tone::Danger}) {
                // The optional is spelled out because a string literal and std::nullopt have no
                // common type for the conditional.
                Callout{.action_label = tone == Tone::Danger ? std::optional<std::string_view>("Retry") : std::nullopt,
                        .title = "Output device",
                        .body = "The device went away; another is playing.",
                        .dismiss_text = "Dismiss",
                        .id_salt = toolkit::Id::make("c").with(static_cast<int>(tone)),
                        .tone = tone,
                        .dismissable = true}
                    .show(body);
              }
              body.horizontal_top([&](Region& tiles) {
                for (int i = 0; i < 3; ++i) {
                  // Three tiles of 180 take 540 of the dialog's 640, which leaves 100 for gaps and
                  // margins.
                  StatTile{
                      .width = 180.0f, .label = "Callback", .value = "1.3 ms", .footnote = "p99", .samples = samples}
                      .show(tiles);
                }
              });
            },
            [&](Region& footer) {
              footer.horizontal([&](Region& bar) { Button{.label = "Close", .kind = ButtonKind::Primary}.show(bar); });
            });
  }
};

}  // namespace tambrelo::widgets::bench
