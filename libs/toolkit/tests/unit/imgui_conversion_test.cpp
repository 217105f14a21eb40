/*
 * Checks the bridge between Dear ImGui and the toolkit: draw lists turned into clipped shapes,
 * texture ids mapped both ways, and ImGui's font reading from the toolkit's atlas. The tests reach
 * the bridge through ctx.impl().imgui and hold an ImGuiScope while calling ImGui directly, since
 * its functions act on a current context.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "context/context_impl.hpp"
#include "imgui/imgui_bridge.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

TEST(LibraryOutput, WhatTheLibraryDrawsIsConvertedAndOnTop) {
  Harness h;
  h.run([](Context& ctx) {
    // Even a shape on the Tooltip layer has to come before what ImGui draws in its foreground
    // list.
    ctx.layer_painter(LayerId{Order::Tooltip, Id::make("tip")}).rect_filled(Rect({0, 0}, {5, 5}), {}, BLACK);
    detail::ImGuiScope scope(ctx.impl().imgui.context());
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 20), ImVec2(30, 40), IM_COL32(255, 128, 0, 128));
  });
  ASSERT_EQ(h.shapes().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RectShape>(h.shapes()[0].shape));
  const Mesh& m = std::get<Mesh>(h.shapes()[1].shape);
  EXPECT_EQ(m.texture_id, kFontTexture);
  EXPECT_TRUE(m.is_valid());
  // Set once a fully covered vertex is met, so the loop cannot pass by seeing nothing but
  // transparent fringes.
  bool premultiplied = false;
  for (const Vertex& v : m.vertices) {
    // Straight (255, 128, 0, 128) arrives premultiplied; fringes fade to nothing.
    if (v.color.a == 128) {
      // Each channel is scaled by 128/255: 255 becomes 128, and 128 becomes 64.25, rounded to 64.
      EXPECT_EQ(v.color, Color32::from_rgba_premultiplied(128, 64, 0, 128));
      premultiplied = true;
    } else {
      EXPECT_EQ(v.color, TRANSPARENT);
    }
  }
  EXPECT_TRUE(premultiplied);
  EXPECT_EQ(h.shapes()[1].clip_rect, Rect({0, 0}, {800, 600}));
}

TEST(LibraryOutput, OffsetsAndSixteenBitIndicesAreUndone) {
  Context ctx;
  detail::ImGuiScope scope(ctx.impl().imgui.context());
  ImDrawList list(ImGui::GetDrawListSharedData());
  // A command whose 16-bit indices count from a vertex offset past 65535.
  const unsigned int offset = 70000;
  // Only the three vertices behind the offset are filled in; the 70000 before them are never
  // referred to. Index 2 thus means vertex 70002, which 16 bits could not hold.
  list.VtxBuffer.resize(static_cast<int>(offset) + 3);
  for (int i = 0; i < 3; ++i) {
    ImDrawVert& v = list.VtxBuffer[static_cast<int>(offset) + i];
    v.pos = ImVec2(100.0f + 10.0f * static_cast<float>(i), 50.0f + 5.0f * static_cast<float>(i));
    v.uv = ImVec2(0.25f, 0.5f);
    v.col = IM_COL32(10, 20, 30, 255);
  }
  list.IdxBuffer.push_back(2);
  list.IdxBuffer.push_back(0);
  list.IdxBuffer.push_back(1);
  ImDrawCmd cmd;
  cmd.ClipRect = ImVec4(100, 50, 400, 300);
  cmd.TextureId = detail::imgui_texture_id(TextureId::managed(7));
  cmd.VtxOffset = offset;
  cmd.IdxOffset = 0;
  cmd.ElemCount = 3;
  list.CmdBuffer.push_back(cmd);
  // The copy keeps the same three elements, so a converter that overlooked the callback would
  // produce a second shape.
  ImDrawCmd callback = cmd;
  callback.UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
  list.CmdBuffer.push_back(callback);

  std::vector<ClippedShape> out;
  // The second argument is an origin taken off clips and positions: the clip's far corner (400,
  // 300) becomes (300, 250), and the last vertex moves from (120, 60) to (20, 10).
  detail::convert_draw_list(list, ImVec2(100, 50), out);
  ASSERT_EQ(out.size(), 1u);  // the library's own callbacks are not carried
  EXPECT_EQ(out[0].clip_rect, Rect({0, 0}, {300, 250}));
  const Mesh& m = std::get<Mesh>(out[0].shape);
  EXPECT_EQ(m.texture_id, TextureId::managed(7));
  // Only the vertices the command uses are carried over, not all 70003.
  ASSERT_EQ(m.vertices.size(), 3u);
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_EQ(m.vertices[0].pos, Pos2(0, 0));
  EXPECT_EQ(m.vertices[2].pos, Pos2(20, 10));
  EXPECT_EQ(m.vertices[1].uv, Pos2(0.25f, 0.5f));
  EXPECT_EQ(m.vertices[1].color, Color32::from_rgb(10, 20, 30));
}

TEST(LibraryOutput, TextureIdsSurviveTheRoundTrip) {
  // The kind has to survive along with the number, which is why managed and user ids are both
  // listed, with 0 among them.
  for (TextureId id : {kFontTexture, TextureId::managed(1), TextureId::user(0), TextureId::user(123456789)}) {
    EXPECT_EQ(detail::texture_id_from_imgui(detail::imgui_texture_id(id)), id);
  }
}

TEST(LibraryOutput, TheLibrarysFontPointsIntoTheAtlas) {
  Harness h;
  // The characters are requested in one frame and looked up in the next.
  h.run([](Context& ctx) { ctx.impl().imgui.require_characters(U"Ok"); });
  h.run([](Context& ctx) {
    detail::ImGuiScope scope(ctx.impl().imgui.context());
    ImFont* font = ImGui::GetFont();
    // The lookup without fallback returns null for a missing glyph, where the ordinary one would
    // hide the gap behind a substitute.
    const ImFontGlyph* o = font->FindGlyphNoFallback('O');
    ASSERT_NE(o, nullptr);
    EXPECT_GT(o->AdvanceX, 5.0f);
    EXPECT_GT(o->U1, o->U0);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, detail::imgui_texture_id(kFontTexture));
    // Half a pixel is the centre of the atlas's leftmost column; sampling there keeps neighbouring
    // pixels from blending in.
    EXPECT_EQ(ImGui::GetFontTexUvWhitePixel().x * static_cast<float>(ctx.font_atlas_size()[0]), 0.5f);
  });
}

}  // namespace
}  // namespace tambrelo::toolkit
