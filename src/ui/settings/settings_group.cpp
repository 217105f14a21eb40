/*
 * Shows a section's notice by copying its fields into the kit's callout, with a fixed icon and a
 * Dismiss button.
 */
#include "ui/settings/settings_group.hpp"

#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::ui {

bool show_settings_notice(toolkit::Region& region, const SettingsNotice& notice) {
  widgets::Callout callout;
  callout.id_salt = toolkit::Id::make(notice.id);
  callout.tone = notice.tone;
  callout.icon = 230;
  callout.title = notice.title;
  callout.body = notice.body;
  callout.tooltip = notice.tooltip;
  callout.action_label = notice.action;
  callout.dismiss_text = "Dismiss";
  callout.dismissable = true;
  // Reports the action button only; a dismissal is not passed on to the caller.
  return callout.show(region).action_clicked;
}

}  // namespace tambrelo::ui
