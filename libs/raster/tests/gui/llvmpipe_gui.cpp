// The software renderer against the OpenGL renderer on llvmpipe, on the
// same toolkit frames: every channel within 3 for at least 99.9 % of the
// pixels, and further apart only where a mesh edge passes within one
// fixed-point step of the pixel's centre. Both pictures and an amplified
// difference are written beside the test program.

#include <cmath>
#include <cstdio>

#include "../peer/llvmpipe_peer.hpp"
#include "../renderer_fixture.hpp"
#include "../toolkit_scenes.hpp"

namespace tambrelo::raster {
namespace {

using namespace test;
using toolkit::Theme;

// A segment from a to b in pixel coordinates, in double so that distances far below a pixel stay
// exact enough to compare.
struct Edge {
  double ax, ay, bx, by;
};

// Every triangle edge of the frame in pixels.
std::vector<Edge> edges_of(const std::vector<ClippedPrimitive>& primitives, float ppp) {
  std::vector<Edge> out;
  for (const ClippedPrimitive& p : primitives) {
    const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive);
    // Primitives that hold no mesh add no edges, so a large difference they cause counts as
    // unexplained.
    if (mesh == nullptr) continue;
    for (std::size_t i = 0; i + 3 <= mesh->indices.size(); i += 3) {
      for (int k = 0; k < 3; ++k) {
        const toolkit::Pos2 a = mesh->vertices[mesh->indices[i + k]].pos;
        // The remainder closes the triangle: k = 0, 1, 2 gives the corner pairs 0-1, 1-2 and 2-0.
        // An edge shared by two triangles is listed twice, which does not change the nearest
        // distance.
        const toolkit::Pos2 b = mesh->vertices[mesh->indices[i + (k + 1) % 3]].pos;
        out.push_back({a.x * ppp, a.y * ppp, b.x * ppp, b.y * ppp});
      }
    }
  }
  return out;
}

double distance_to(const Edge& e, double px, double py) {
  const double dx = e.bx - e.ax, dy = e.by - e.ay;
  const double len2 = dx * dx + dy * dy;
  // t is the position of the nearest point along the edge, held between its ends. For an edge from
  // (0, 0) to (4, 0) and the point (6, 0), t = 1.5 becomes 1 and the distance is 2. An edge of
  // zero length uses its start and avoids dividing by 0.
  const double t = len2 > 0 ? std::clamp(((px - e.ax) * dx + (py - e.ay) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(e.ax + t * dx - px, e.ay + t * dy - py);
}

class AgainstLlvmpipe : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AgainstLlvmpipe, EveryChannelWithinThreeAlmostEverywhere) {
  const auto [stage_like, theme, ppp] = GetParam();
  LlvmpipePeer gl;
  ASSERT_TRUE(gl.ok()) << gl.error();
  const std::string name = "llvmpipe-" + frame_case_name(GetParam());
  const StillFrame f = still_frame(stage_like, theme, ppp);
  const std::vector<ClippedPrimitive>& primitives = f.primitives;
  const TexturesDelta& textures = f.textures;
  const std::size_t w = f.width, hgt = f.height;

  SoftwareRenderer software(false);
  Canvas target(w, hgt);
  software.paint(target.surface(), primitives, textures, ppp);
  gl.paint(w, hgt, primitives, textures, ppp);
  const std::vector<std::uint32_t> peer = gl.read();
  // The loops below index both pictures by the same i, so a different size ends the test here.
  ASSERT_EQ(peer.size(), target.pixels.size());

  std::array<std::size_t, 4> within{};
  int largest = 0;
  std::size_t beyond = 0, unexplained = 0;
  std::vector<bool> off(peer.size());
  const std::vector<Edge> edges = edges_of(primitives, ppp);
  for (std::size_t i = 0; i < peer.size(); ++i) {
    const int d = channel_distance(target.pixels[i], peer[i]);
    largest = std::max(largest, d);
    // The counts are cumulative: a difference of 2 adds to within[2] and within[3], and 0 adds to
    // all four.
    for (int k = 0; k < 4; ++k) within[static_cast<std::size_t>(k)] += d <= k ? 1 : 0;
    if (d <= 3) continue;
    ++beyond;
    // Pixel centres lie at half coordinates: in a picture 800 wide, i = 803 is column 3 of row 1,
    // centre (3.5, 1.5).
    const double px = static_cast<double>(i % w) + 0.5, py = static_cast<double>(i / w) + 0.5;
    // Searches the whole edge list, which is affordable because pixels within 3 have already been
    // passed over.
    const bool by_edge = std::any_of(edges.begin(), edges.end(),
                                     [&](const Edge& e) { return distance_to(e, px, py) <= 1.0 / kFineScale; });
    if (!by_edge) {
      ++unexplained;
      // Marks the unexplained pixels alone, so the signal colour in the difference picture points
      // at what fails the test, not at tolerated edge pixels.
      off[i] = true;
    }
  }
  const double n = static_cast<double>(peer.size());
  std::printf(
      "%s: within 0: %.3f %%, 1: %.3f %%, 2: %.3f %%, 3: %.3f %%; largest %d; %zu beyond 3, %zu away from edges\n",
      name.c_str(), 100.0 * static_cast<double>(within[0]) / n, 100.0 * static_cast<double>(within[1]) / n,
      100.0 * static_cast<double>(within[2]) / n, 100.0 * static_cast<double>(within[3]) / n, largest, beyond,
      unexplained);
  // Runs whether or not the checks pass, so the pictures can also be looked at after a good run.
  const std::string pictures = picture_mismatch(name, peer, target.pixels, off, w, hgt);
  EXPECT_GE(static_cast<double>(within[3]) / n, 0.999) << name << ": " << pictures;
  // Independent of the share above: a single far-off pixel away from an edge fails the test even
  // when 99.9 % agree.
  EXPECT_EQ(unexplained, 0u) << name << ": " << pictures;
}

INSTANTIATE_TEST_SUITE_P(ScenesThemesAndScales, AgainstLlvmpipe, kFrameCases,
                         [](const auto& info) { return frame_case_name(info.param); });

}  // namespace
}  // namespace tambrelo::raster
