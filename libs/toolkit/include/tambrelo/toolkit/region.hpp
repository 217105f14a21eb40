#pragma once
// Layout regions: where widgets are placed. A region has an identity, a
// style, a painter (layer, clip rectangle, opacity), a largest rectangle it
// may fill (which may be unbounded, as in a scroll area, or not a number
// when a caller computed it so) and the rectangle its contents used so far.
// Items are placed one after another along the layout's direction (top
// down, left to right, right to left, bottom up), aligned on the cross axis
// (at the start, centred, at the end, or stretched), with the style's item
// spacing between them.
//
// Child regions are scopes of their parent: they may be disabled (painted at
// 0.45 opacity, reacting to nothing), invisible, or carry named scope tags
// that code inside finds by walking outward. A region and its children live
// on the stack for one pass; main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/response.hpp"

namespace tambrelo::toolkit {

enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };

struct Layout {
  Direction main_dir = Direction::TopDown;
  Align cross_align = Align::Min;
  bool cross_justify = false;  // items take the whole cross size

  static constexpr Layout top_down(Align cross = Align::Min) { return {Direction::TopDown, cross, false}; }
  static constexpr Layout bottom_up(Align cross = Align::Min) { return {Direction::BottomUp, cross, false}; }
  static constexpr Layout left_to_right(Align cross = Align::Center) { return {Direction::LeftToRight, cross, false}; }
  static constexpr Layout right_to_left(Align cross = Align::Center) { return {Direction::RightToLeft, cross, false}; }
  constexpr Layout with_cross_align(Align a) const { return {main_dir, a, cross_justify}; }
  constexpr Layout with_cross_justify(bool j) const { return {main_dir, cross_align, j}; }
  constexpr bool is_horizontal() const {
    return main_dir == Direction::LeftToRight || main_dir == Direction::RightToLeft;
  }
  constexpr bool is_vertical() const { return !is_horizontal(); }
  constexpr bool operator==(const Layout&) const = default;
};

// A named value carried by a scope; its type is kept so that a reader asking
// for another type finds nothing.
struct ScopeTag {
  std::string name;
  std::shared_ptr<const void> value;
  std::type_index type = typeid(void);
};

// How a child scope is made; everything left unset comes from the parent.
struct RegionBuilder {
  std::optional<Id> id_salt;     // identity = the parent's combined with the salt; else an automatic one
  std::optional<Rect> max_rect;  // else the parent's available rectangle
  std::optional<Layout> layout;
  std::optional<Vec2> min_size;  // the child uses at least this much
  bool disabled = false;
  bool invisible = false;
  bool sizing_pass = false;
  bool allocate = true;          // the parent's cursor moves past what the child used
  Sense sense = Sense::hover();  // of the child's response
  std::vector<ScopeTag> tags;

  RegionBuilder& with_id_salt(Id salt) {
    id_salt = salt;
    return *this;
  }
  RegionBuilder& with_max_rect(Rect r) {
    max_rect = r;
    return *this;
  }
  RegionBuilder& with_layout(Layout l) {
    layout = l;
    return *this;
  }
  RegionBuilder& with_min_size(Vec2 s) {
    min_size = s;
    return *this;
  }
  RegionBuilder& with_sense(Sense s) {
    sense = s;
    return *this;
  }
  RegionBuilder& disable(bool d = true) {
    disabled = disabled || d;
    return *this;
  }
  RegionBuilder& make_invisible() {
    invisible = true;
    return *this;
  }
  RegionBuilder& without_allocation() {
    allocate = false;
    return *this;
  }
  template <class T>
  RegionBuilder& tag(std::string name, std::shared_ptr<const T> value) {
    tags.push_back({std::move(name), std::static_pointer_cast<const void>(std::move(value)), typeid(T)});
    return *this;
  }
};

template <class R>
struct InnerResponse {
  R inner;
  Response response;
};
template <>
struct InnerResponse<void> {
  Response response;
};

// Single-line or wrapped text of a label.
struct LabelStyle {
  std::optional<FontId> font;           // else the text style's font
  std::optional<TextStyle> text_style;  // else the style's override, else Body
  std::optional<Color32> color;         // else the style's text colour
  bool strong = false;                  // the strong text colour when no colour is given
  std::optional<bool> wrap;             // else wrap in vertical layouts
  Sense sense = Sense::hover();
};

class Region {
 public:
  // A root region: max_rect on the layer, clipped to clip_rect.
  Region(Context& ctx, Id id, LayerId layer, Rect max_rect, Rect clip_rect, std::shared_ptr<const Style> style,
         const Region* tag_parent = nullptr);
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  LayerId layer_id() const { return painter_.layer_id(); }
  const Region* parent() const { return parent_; }

  // Style (shared until changed here; a change copies it for this region and
  // the children made after).
  const Style& style() const { return *style_; }
  std::shared_ptr<const Style> style_ptr() const { return style_; }
  void set_style(std::shared_ptr<const Style> style);
  Style& style_mut();
  const Spacing& spacing() const { return style_->spacing; }
  Spacing& spacing_mut() { return style_mut().spacing; }
  const Visuals& visuals() const { return style_->visuals; }
  void set_item_spacing(Vec2 spacing) { spacing_mut().item_spacing = spacing; }
  void set_interact_height(float h);

  Painter& painter() { return painter_; }
  const Painter& painter() const { return painter_; }
  Rect clip_rect() const { return painter_.clip_rect(); }
  void set_clip_rect(Rect r);
  void shrink_clip_rect(Rect r) { painter_.shrink_clip_rect(r); }

  bool is_enabled() const { return enabled_; }
  // Disables this region and what is added to it from now on.
  void disable();
  void set_enabled(bool enabled) {
    if (!enabled) disable();
  }
  bool is_visible() const { return painter_.is_visible(); }
  void set_invisible() { painter_.set_invisible(); }
  // A pass that lays the contents out only to measure them: nothing is
  // painted and the pointer reaches nothing.
  bool is_sizing_pass() const { return sizing_pass_; }
  void set_sizing_pass() {
    sizing_pass_ = true;
    painter_.set_invisible();
  }
  bool is_rect_visible(Rect r) const;

  // Layout.
  const Layout& layout() const { return layout_; }
  Rect max_rect() const { return max_rect_; }
  Rect min_rect() const { return min_rect_; }
  // The space left for the next item along the layout direction.
  Rect available_rect() const;
  Vec2 available_size() const { return available_rect().size(); }
  float available_width() const { return available_size().x; }
  float available_height() const { return available_size().y; }
  void set_min_width(float w);
  void set_min_height(float h);
  void set_min_size(Vec2 s) {
    set_min_width(s.x);
    set_min_height(s.y);
  }
  void set_max_width(float w);
  void set_max_height(float h);
  void set_width(float w) {
    set_min_width(w);
    set_max_width(w);
  }
  void set_height(float h) {
    set_min_height(h);
    set_max_height(h);
  }
  void add_space(float amount);

  // Allocation. Sizes that are not finite or negative count as 0.
  // The granted rectangle for an item of this size (no interaction).
  Rect allocate_space(Vec2 desired);
  // The rectangle of exactly the desired size, centred in the space granted
  // (which may be larger when items are stretched), and the response of the
  // granted space under the next automatic identity.
  std::pair<Rect, Response> allocate_exact_size(Vec2 desired, Sense sense);
  Response allocate_response(Vec2 desired, Sense sense);
  // A given rectangle; the cursor moves past it.
  Response allocate_rect(Rect rect, Sense sense);
  Response interact(Rect rect, Id id, Sense sense);
  Id next_auto_id();
  template <class Salt>
  Id make_persistent_id(const Salt& salt) const {
    return id_.with(salt);
  }
  // Panels take strips off the region's remaining space.
  Rect cut_top(float height);
  Rect cut_bottom(float height);

  // Children.
  template <class F>
  auto scope_builder(RegionBuilder builder, F&& f) {
    return wrap(std::forward<F>(f),
                [&](const std::function<void(Region&)>& g) { return scope_impl(std::move(builder), g); });
  }
  template <class F>
  auto scope(F&& f) {
    return scope_builder(RegionBuilder{}, std::forward<F>(f));
  }
  template <class F>
  auto scope_with_id(Id salt, F&& f) {
    return scope_builder(RegionBuilder{}.with_id_salt(salt), std::forward<F>(f));
  }
  template <class F>
  auto add_enabled_scope(bool enabled, F&& f) {
    return scope_builder(RegionBuilder{}.disable(!enabled), std::forward<F>(f));
  }
  // The rest of the available space, in another layout.
  template <class F>
  auto with_layout(Layout layout, F&& f) {
    return scope_builder(RegionBuilder{}.with_layout(layout), std::forward<F>(f));
  }
  // A row as wide as the space left and the style's interaction height,
  // items centred vertically (horizontal_top: aligned to the top).
  template <class F>
  auto horizontal(F&& f) {
    return row(Align::Center, std::forward<F>(f));
  }
  template <class F>
  auto horizontal_top(F&& f) {
    return row(Align::Min, std::forward<F>(f));
  }
  template <class F>
  auto vertical(F&& f) {
    return scope_builder(RegionBuilder{}.with_layout(Layout::top_down(Align::Min)), std::forward<F>(f));
  }
  template <class F>
  auto vertical_centered(F&& f) {
    return scope_builder(RegionBuilder{}.with_layout(Layout::top_down(Align::Center)), std::forward<F>(f));
  }
  // A child of exactly this size (more when its contents overflow), placed
  // as an item of this region.
  template <class F>
  auto allocate_region_with_layout(Vec2 size, Layout layout, F&& f) {
    return wrap(std::forward<F>(f),
                [&](const std::function<void(Region&)>& g) { return sized_child_impl(size, layout, std::nullopt, g); });
  }

  // Scope tags.
  const std::vector<ScopeTag>& tags() const { return tags_; }
  // The tag of that name holding a T in the innermost scope that carries
  // one, walking outward; scopes whose tag of that name holds another type
  // are passed over.
  template <class T>
  std::shared_ptr<const T> find_tag(std::string_view name) const {
    for (const Region* r = this; r != nullptr; r = r->parent_) {
      for (const ScopeTag& t : r->tags_) {
        if (t.name == name && t.type == typeid(T)) {
          return std::static_pointer_cast<const T>(t.value);
        }
      }
    }
    return nullptr;
  }

  // The popup this region is drawn in, if any; close_popup closes it.
  std::optional<Id> enclosing_popup() const { return popup_; }
  void set_enclosing_popup(Id id) { popup_ = id; }
  void close_popup();

  // Widgets.
  Response label(std::string_view text, const LabelStyle& style = {});
  // A line across the region (across a row: a vertical line), with spacing.
  Response separator();

  // Internal: what a widget of this region is interacted with.
  WidgetPlace place() const;
  // Moves the cursor past a rectangle placed by hand (frames, scroll areas).
  void advance_after_rect(Rect rect);

 private:
  Region(Region& parent, const RegionBuilder& builder, Id id, Rect max_rect, Layout layout);

  template <class F, class Impl>
  static auto wrap(F&& f, Impl&& impl) {
    using R = std::invoke_result_t<F, Region&>;
    if constexpr (std::is_void_v<R>) {
      return InnerResponse<void>{impl(std::function<void(Region&)>(std::forward<F>(f)))};
    } else {
      std::optional<R> out;
      Response r = impl([&](Region& c) { out.emplace(f(c)); });
      return InnerResponse<R>{std::move(*out), r};
    }
  }
  template <class F>
  auto row(Align cross, F&& f) {
    return wrap(std::forward<F>(f), [&](const std::function<void(Region&)>& g) {
      return sized_child_impl({available_width(), style_->spacing.interact_size.y}, Layout::left_to_right(cross),
                              Vec2{0.0f, style_->spacing.interact_size.y}, g);
    });
  }

  Response scope_impl(RegionBuilder builder, const std::function<void(Region&)>& f);
  Response sized_child_impl(Vec2 size, Layout layout, std::optional<Vec2> min_size,
                            const std::function<void(Region&)>& f);
  Rect next_frame(Vec2 size) const;
  Rect align_in_frame(Rect frame, Vec2 size) const;
  void reset_min_rect(std::optional<Vec2> min_size);

  Context* ctx_;
  const Region* parent_ = nullptr;
  Id id_;
  std::shared_ptr<const Style> style_;
  std::shared_ptr<Style> owned_style_;  // style_ when this region changed it
  Painter painter_;
  Layout layout_;
  Rect max_rect_;
  Rect min_rect_;
  Pos2 cursor_;  // where the next item starts along the main axis
  bool enabled_ = true;
  bool sizing_pass_ = false;
  std::vector<ScopeTag> tags_;
  std::optional<Id> popup_;
  std::uint64_t next_auto_ = 0;
};

}  // namespace tambrelo::toolkit
