/*
 * Runs a Dear ImGui context on the toolkit's input and turns what it draws into the toolkit's
 * clipped meshes. begin_frame brings the font mirror up to date, copies the input and opens the
 * library's frame; end_frame renders that frame and converts its draw data. Both make the context
 * current for their own duration and put the previous one back. The mirror describes glyphs that
 * already lie in the toolkit's atlas, so text meshes refer to the font texture through the same
 * packed ids that the two id functions translate.
 */
#include "imgui/imgui_bridge.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace tambrelo::toolkit::detail {
namespace {

// KeyMap stores the integer value of each Key, and begin_frame copies keys_down into KeysDown
// index for index, so keys_down has to be indexed by Key for the lookup to work. Both Enter keys
// share one toolkit key.
constexpr std::pair<int, Key> kKeyMap[] = {
    {ImGuiKey_Tab, Key::Tab},
    {ImGuiKey_LeftArrow, Key::ArrowLeft},
    {ImGuiKey_RightArrow, Key::ArrowRight},
    {ImGuiKey_UpArrow, Key::ArrowUp},
    {ImGuiKey_DownArrow, Key::ArrowDown},
    {ImGuiKey_PageUp, Key::PageUp},
    {ImGuiKey_PageDown, Key::PageDown},
    {ImGuiKey_Home, Key::Home},
    {ImGuiKey_End, Key::End},
    {ImGuiKey_Insert, Key::Insert},
    {ImGuiKey_Delete, Key::Delete},
    {ImGuiKey_Backspace, Key::Backspace},
    {ImGuiKey_Space, Key::Space},
    {ImGuiKey_Enter, Key::Enter},
    {ImGuiKey_Escape, Key::Escape},
    {ImGuiKey_KeyPadEnter, Key::Enter},
    {ImGuiKey_A, Key::A},
    {ImGuiKey_C, Key::C},
    {ImGuiKey_V, Key::V},
    {ImGuiKey_X, Key::X},
    {ImGuiKey_Y, Key::Y},
    {ImGuiKey_Z, Key::Z},
};

}  // namespace

// The kind takes the lowest bit, the number the bits above it, and the added 1 keeps a packed id
// apart from zero, which is read back as the font texture. Number 3 becomes 7 with kind bit 0 and
// 8 with kind bit 1.
ImTextureID imgui_texture_id(TextureId id) {
  auto v = static_cast<std::uintptr_t>(((id.number << 1) | static_cast<std::uint64_t>(id.kind)) + 1);
  return reinterpret_cast<ImTextureID>(v);
}

TextureId texture_id_from_imgui(ImTextureID id) {
  auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id));
  // Zero has to be caught before the subtraction, which would wrap to the largest 64-bit value and
  // decode as a User texture.
  if (v == 0) {
    return kFontTexture;
  }
  // Undoes the packing: 8 becomes 7, whose low bit says User and whose other bits give number 3.
  v -= 1;
  return {(v & 1) ? TextureId::Kind::User : TextureId::Kind::Managed, v >> 1};
}

// Appends one shape for each command it keeps. A command whose indices or vertices reach past the
// buffers is dropped whole, and the rest of the list still converts.
void convert_draw_list(const ImDrawList& list, ImVec2 display_pos, std::vector<ClippedShape>& out) {
  Vec2 offset{display_pos.x, display_pos.y};
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    // The layer paints with its own callbacks; the library's are not used.
    if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) {
      continue;
    }
    std::size_t first = cmd.IdxOffset;
    std::size_t count = cmd.ElemCount;
    if (first + count > static_cast<std::size_t>(list.IdxBuffer.Size)) {
      continue;
    }
    // Finds the span of vertices the command uses, so that no others are copied. Indices 0 to 3
    // with a VtxOffset of 70000 give lo 70000 and hi 70003, hence four vertices and mesh indices 0
    // to 3 again.
    std::uint32_t lo = UINT32_MAX;
    std::uint32_t hi = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      std::uint32_t idx = static_cast<std::uint32_t>(list.IdxBuffer[static_cast<int>(i)]) + cmd.VtxOffset;
      lo = std::min(lo, idx);
      hi = std::max(hi, idx);
    }
    // ElemCount is not zero here, so both bounds come from real indices, and checking hi covers lo
    // too.
    if (hi >= static_cast<std::uint32_t>(list.VtxBuffer.Size)) {
      continue;
    }
    Mesh mesh;
    mesh.texture_id = texture_id_from_imgui(cmd.TextureId);
    mesh.vertices.reserve(hi - lo + 1);
    for (std::uint32_t v = lo; v <= hi; ++v) {
      const ImDrawVert& src = list.VtxBuffer[static_cast<int>(v)];
      ImU32 c = src.col;
      Color32 color = Color32::from_rgba_unmultiplied(
          static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
          static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT));
      mesh.vertices.push_back({Vec2{src.pos.x, src.pos.y} - offset, {src.uv.x, src.uv.y}, color});
    }
    mesh.indices.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
      // The mesh starts at vertex lo, so the indices are rebased by the same amount.
      mesh.indices.push_back(static_cast<std::uint32_t>(list.IdxBuffer[static_cast<int>(i)]) + cmd.VtxOffset - lo);
    }
    // ClipRect holds the minimum corner in x and y and the maximum corner in z and w. It lies in
    // the same space as the vertices and must be moved by the same offset.
    Rect clip{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}};
    out.push_back({clip.translate(-offset), std::move(mesh)});
  }
}

std::vector<ClippedShape> convert_draw_data(const ImDrawData& data) {
  std::vector<ClippedShape> out;
  for (int i = 0; i < data.CmdListsCount; ++i) {
    convert_draw_list(*data.CmdLists[i], data.DisplayPos, out);
  }
  return out;
}

ImGuiBridge::ImGuiBridge() {
  // The library's textured lines and software cursors would sample images that it bakes into its
  // own texture, but the texture used here is the toolkit's atlas.
  atlas_.Flags |= ImFontAtlasFlags_NoBakedLines | ImFontAtlasFlags_NoMouseCursors;
  // Remembers the caller's current context and restores it on return, although the new one is made
  // current below.
  ImGuiScope scope(nullptr);
  context_ = ImGui::CreateContext(&atlas_);
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep the library from using its settings file and its default log file.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Lets a command start its vertices at an offset, so a list can outgrow 16-bit indices;
  // convert_draw_list adds that offset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // Keyboard navigation is the toolkit's own.
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
  for (const auto& [imgui_key, key] : kKeyMap) {
    io.KeyMap[imgui_key] = static_cast<int>(key);
  }
}

// The atlas was passed in and is not owned by the context. As a member it is destroyed after this
// body, so it outlives the context that uses it.
ImGuiBridge::~ImGuiBridge() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  if (in_frame_) {
    ImGui::EndFrame();
  }
  ImGui::DestroyContext(context_);
  // If the destroyed context was the current one, restoring it would leave a dangling pointer.
  ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

void ImGuiBridge::refresh_font(FontSystem& fonts, const FontId& body_font) {
  const FontAtlas& atlas = fonts.atlas();
  float ppp = fonts.pixels_per_point();
  // Rebuilding is skipped while the atlas, the scale, the font and the character set are what the
  // mirror was made from.
  if (atlas.generation() == mirror_generation_ && atlas.size_version() == mirror_size_version_ && ppp == mirror_ppp_ &&
      body_font == mirror_font_ && !atlas_.Fonts.empty() && !characters_changed_) {
    return;
  }
  // Rasterising may grow the atlas, so the glyphs come first and the
  // texture coordinates after.
  std::vector<char32_t> chars(characters_.begin(), characters_.end());
  std::vector<FontSystem::CharGlyph> glyphs;
  glyphs.reserve(chars.size());
  for (char32_t c : chars) {
    glyphs.push_back(fonts.char_glyph(body_font, c));
  }
  float ascent = fonts.ascent(body_font);
  float height = fonts.row_height(body_font);

  // The atlas deletes its fonts with the library's allocator, hence IM_NEW. Later rebuilds clear
  // and refill this same object.
  if (atlas_.Fonts.empty()) {
    atlas_.Fonts.push_back(IM_NEW(ImFont)());
  }
  ImFont* font = atlas_.Fonts[0];
  font->ClearOutputData();
  font->ContainerAtlas = &atlas_;
  font->FontSize = height;
  font->Ascent = ascent;
  // Descent is measured downwards from the baseline as a negative number: ascent 12 and height 16
  // give -4.
  font->Descent = ascent - height;
  atlas_.TexWidth = static_cast<int>(atlas.width());
  atlas_.TexHeight = static_cast<int>(atlas.height());
  atlas_.TexUvScale = ImVec2(1.0f / static_cast<float>(atlas.width()), 1.0f / static_cast<float>(atlas.height()));
  // Untextured shapes sample this point, the centre of the top left texel, so that texel has to be
  // solid white.
  atlas_.TexUvWhitePixel = ImVec2(0.5f * atlas_.TexUvScale.x, 0.5f * atlas_.TexUvScale.y);
  atlas_.TexID = imgui_texture_id(kFontTexture);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const GlyphImage& im = glyphs[i].image;
    // Glyph images are measured in pixels and the font in points: at 2 pixels per point, left 2
    // and width 16 span x from 1 to 9. Adding the ascent turns an offset from the baseline into
    // one from the top of the line.
    float x0 = static_cast<float>(im.left) / ppp;
    float y0 = ascent + static_cast<float>(im.top) / ppp;
    float x1 = x0 + static_cast<float>(im.width) / ppp;
    float y1 = y0 + static_cast<float>(im.height) / ppp;
    float u0 = static_cast<float>(im.atlas_x) * atlas_.TexUvScale.x;
    float v0 = static_cast<float>(im.atlas_y) * atlas_.TexUvScale.y;
    float u1 = static_cast<float>(im.atlas_x + im.width) * atlas_.TexUvScale.x;
    float v1 = static_cast<float>(im.atlas_y + im.height) * atlas_.TexUvScale.y;
    font->AddGlyph(nullptr, static_cast<ImWchar>(chars[i]), x0, y0, x1, y1, u0, v0, u1, v1, glyphs[i].advance_px / ppp);
  }
  font->BuildLookupTable();
  atlas_.TexReady = true;

  // Read after the rasterising above, so that growth caused by these glyphs does not trigger
  // another rebuild next frame.
  mirror_generation_ = atlas.generation();
  mirror_size_version_ = atlas.size_version();
  mirror_ppp_ = ppp;
  mirror_font_ = body_font;
  characters_changed_ = false;
}

// Characters above 0xFFFF are left out, which keeps the cast to ImWchar in refresh_font lossless.
// Asking again for a known character does not set the flag, so repeated calls cost no rebuild.
void ImGuiBridge::require_characters(std::u32string_view chars) {
  for (char32_t c : chars) {
    if (c <= 0xFFFF && characters_.insert(c).second) {
      characters_changed_ = true;
    }
  }
}

void ImGuiBridge::begin_frame(const InputState& input, FontSystem& fonts, const FontId& body_font) {
  ImGuiScope scope(context_);
  // A frame that was begun but not collected is closed here, and its drawing is dropped.
  if (in_frame_) {
    ImGui::EndFrame();
    in_frame_ = false;
  }
  // NewFrame needs a built font, so the mirror comes first.
  refresh_font(fonts, body_font);

  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(std::max(input.screen_rect.width(), 0.0f), std::max(input.screen_rect.height(), 0.0f));
  io.DisplayFramebufferScale = ImVec2(input.pixels_per_point, input.pixels_per_point);
  // The library requires a positive time step once it is running.
  io.DeltaTime = input.unstable_dt > 0.0f ? input.unstable_dt : 1.0f / 60.0f;
  if (input.pointer.latest_pos) {
    io.MousePos = ImVec2(input.pointer.latest_pos->x, input.pointer.latest_pos->y);
  } else {
    // This is the library's own marker for having no mouse position.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }
  for (std::size_t b = 0; b < kPointerButtonCount; ++b) {
    io.MouseDown[b] = input.pointer.down[b];
  }
  // Cleared because the wheel events below add up into these fields.
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
  io.KeyCtrl = input.modifiers.ctrl;
  io.KeyShift = input.modifiers.shift;
  io.KeyAlt = input.modifiers.alt;
  io.KeySuper = input.modifiers.mac_cmd;
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    io.KeysDown[k] = input.keys_down[k];
  }
  for (const Event& e : input.events) {
    if (const auto* t = std::get_if<event::Text>(&e)) {
      io.AddInputCharactersUTF8(t->text.c_str());
    } else if (const auto* w = std::get_if<event::MouseWheel>(&e)) {
      // The library counts wheel steps: a line is 1, a page 10, and in the remaining unit 50 make
      // one step, so a delta of 100 scrolls by 2.
      float scale = w->unit == MouseWheelUnit::Line ? 1.0f : w->unit == MouseWheelUnit::Page ? 10.0f : 1.0f / 50.0f;
      io.MouseWheel += w->delta.y * scale;
      io.MouseWheelH += w->delta.x * scale;
    } else if (const auto* f = std::get_if<event::WindowFocused>(&e)) {
      io.AddFocusEvent(f->focused);
    }
  }
  ImGui::NewFrame();
  in_frame_ = true;
}

std::vector<ClippedShape> ImGuiBridge::end_frame() {
  if (!in_frame_) {
    return {};
  }
  ImGuiScope scope(context_);
  // Render ends the frame itself, so EndFrame is not called here. The draw data belongs to the
  // context and is copied into shapes before returning.
  ImGui::Render();
  in_frame_ = false;
  const ImDrawData* data = ImGui::GetDrawData();
  return data ? convert_draw_data(*data) : std::vector<ClippedShape>{};
}

}  // namespace tambrelo::toolkit::detail
