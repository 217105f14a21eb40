#pragma once
// The immediate-mode library underneath (Dear ImGui): its context, fed with
// the frame's input, with a font that points into the toolkit's own atlas, and
// the conversion of what it drew into the toolkit's shapes: straight alpha
// becomes premultiplied, 16-bit indices 32-bit, and the display offset goes.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "fonts/font_system.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::toolkit::detail {

// Texture ids travel through the library as pointer-sized numbers.
ImTextureID imgui_texture_id(TextureId id);
TextureId texture_id_from_imgui(ImTextureID id);

// One draw list (or the whole draw data) as clipped mesh shapes in points.
void convert_draw_list(const ImDrawList& list, ImVec2 display_pos, std::vector<ClippedShape>& out);
std::vector<ClippedShape> convert_draw_data(const ImDrawData& data);

class ImGuiBridge {
 public:
  ImGuiBridge();
  ~ImGuiBridge();
  ImGuiBridge(const ImGuiBridge&) = delete;
  ImGuiBridge& operator=(const ImGuiBridge&) = delete;

  // Feeds the input, points the library's font at the atlas and starts its frame.
  void begin_frame(const InputState& input, FontSystem& fonts, const FontId& body_font);
  // Ends its frame; what it drew, in drawing order.
  std::vector<ClippedShape> end_frame();
  bool in_frame() const { return in_frame_; }

  // Characters the library's own text will draw with the body font; the
  // mirror holds only these (and the replacement character) so that glyphs
  // are rasterised for what is drawn. Takes effect at the next frame.
  void require_characters(std::u32string_view chars);

  ImGuiContext* context() const { return context_; }
  ImFontAtlas& atlas() { return atlas_; }

 private:
  void refresh_font(FontSystem& fonts, const FontId& body_font);

  ImFontAtlas atlas_;
  ImGuiContext* context_ = nullptr;
  bool in_frame_ = false;
  // What the font mirror was made from.
  std::uint64_t mirror_generation_ = ~0ULL;
  std::uint64_t mirror_size_version_ = ~0ULL;
  float mirror_ppp_ = 0.0f;
  FontId mirror_font_;
  std::set<char32_t> characters_{0xFFFD};
  bool characters_changed_ = true;
};

// Makes a context current for a scope and puts the previous one back.
class ImGuiScope {
 public:
  explicit ImGuiScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~ImGuiScope() { ImGui::SetCurrentContext(previous_); }
  ImGuiScope(const ImGuiScope&) = delete;
  ImGuiScope& operator=(const ImGuiScope&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace tambrelo::toolkit::detail
