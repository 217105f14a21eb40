#include "tambrelo/toolkit/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "tambrelo/toolkit/frame_damage.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr const char* kVertexShader = R"(#version 330 core
uniform vec2 u_screen_size;
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tc;
layout(location = 2) in vec4 a_rgba;
out vec4 v_rgba;
out vec2 v_tc;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / u_screen_size.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen_size.y, 0.0, 1.0);
  v_rgba = a_rgba;
  v_tc = a_tc;
}
)";

// Both factors are premultiplied, so their product is too.
constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D u_sampler;
in vec4 v_rgba;
in vec2 v_tc;
out vec4 f_color;
void main() {
  f_color = v_rgba * texture(u_sampler, v_tc);
}
)";

// For triangles that only sample texel (0, 0) of a texture where it is
// opaque white: the same product without the texture fetch, which is most
// of a fragment's cost on a software rasteriser.
constexpr const char* kColorFragmentShader = R"(#version 330 core
in vec4 v_rgba;
out vec4 f_color;
void main() {
  f_color = v_rgba;
}
)";

Result<GLuint> compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    glDeleteShader(shader);
    return fail(fmt::format("the OpenGL renderer cannot start: shader compilation failed: {}", log));
  }
  return shader;
}

// A rectangle in framebuffer pixels, rows counted from the top.
struct Scissor {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  bool operator==(const Scissor&) const = default;
};

// Covered pixels of triangles within `inner` all lie in `outer`.
bool covers(const Scissor& outer, const Scissor& inner) {
  constexpr float kSlack = 0.25f;
  return inner.x0 >= outer.x0 - kSlack && inner.y0 >= outer.y0 - kSlack && inner.x1 <= outer.x1 + kSlack &&
         inner.y1 <= outer.y1 + kSlack;
}

// The pixel bounds of what a mesh can cover; false when a position is not
// finite. A fully transparent vertex is taken a quarter pixel inward: a
// pixel centre that only such vertices reach (half a pixel out, on the
// fringe of a feathered edge) blends nothing in.
bool drawn_bounds(const Mesh& mesh, float ppp, Scissor& out) {
  constexpr float kInward = 0.25f;
  Scissor b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool finite = true;
  for (const Vertex& v : mesh.vertices) {
    const float x = v.pos.x * ppp;
    const float y = v.pos.y * ppp;
    finite = finite && std::isfinite(x) && std::isfinite(y);
    const float in = v.color == TRANSPARENT ? kInward : 0.0f;
    b = {std::min(b.x0, x + in), std::min(b.y0, y + in), std::max(b.x1, x - in), std::max(b.y1, y - in)};
  }
  out = b;
  return finite;
}

// Whether a mesh can cover a pixel centre within `region`: its triangles
// lie within its vertices' bounds (a pixel's margin held for rounding).
bool reaches(const Mesh& mesh, float ppp, const Scissor& region) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Vertex& v : mesh.vertices) {
    x0 = std::min(x0, v.pos.x);
    y0 = std::min(y0, v.pos.y);
    x1 = std::max(x1, v.pos.x);
    y1 = std::max(y1, v.pos.y);
  }
  // Not finite: drawn as before, whatever it covers.
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return true;
  return x1 * ppp > region.x0 - 1.0f && y1 * ppp > region.y0 - 1.0f && x0 * ppp < region.x1 + 1.0f &&
         y0 * ppp < region.y1 + 1.0f;
}

// The same for the triangle of indices [first, first + 3); one with an
// index out of range is kept as it is.
bool triangle_reaches(const Mesh& mesh, std::size_t first, float ppp, const Scissor& region) {
  const std::uint32_t a = mesh.indices[first];
  const std::uint32_t b = mesh.indices[first + 1];
  const std::uint32_t c = mesh.indices[first + 2];
  if (std::max({a, b, c}) >= mesh.vertices.size()) return true;
  const Pos2 pa = mesh.vertices[a].pos;
  const Pos2 pb = mesh.vertices[b].pos;
  const Pos2 pc = mesh.vertices[c].pos;
  // Written so that a position not finite keeps the triangle.
  return !(std::max({pa.x, pb.x, pc.x}) * ppp <= region.x0 - 1.0f ||
           std::max({pa.y, pb.y, pc.y}) * ppp <= region.y0 - 1.0f ||
           std::min({pa.x, pb.x, pc.x}) * ppp >= region.x1 + 1.0f ||
           std::min({pa.y, pb.y, pc.y}) * ppp >= region.y1 + 1.0f);
}

// Whether the triangles [first, end) of a mesh, each of which starts at the
// same vertex and goes on from the last one's end, make a convex fan of
// opaque vertices sampling texel (0, 0) whose inside holds every pixel
// centre of `region`. Over such a fan the pixels are its own, whatever was
// drawn under it: with a source alpha of one the blend keeps nothing of
// the destination.
bool fan_covers(const Mesh& mesh, std::size_t first, std::size_t end, float ppp, const Scissor& region) {
  // Point k of the fan's outline: its first vertex, then each triangle's
  // second one and the last one's third.
  const std::size_t n = (end - first) / 3 + 2;
  auto index_of = [&](std::size_t k) {
    return k == 0 ? mesh.indices[first] : k == 1 ? mesh.indices[first + 1] : mesh.indices[first + 3 * (k - 2) + 2];
  };
  auto point = [&](std::size_t k) {
    const Pos2 p = mesh.vertices[index_of(k)].pos;
    return Pos2{p.x * ppp, p.y * ppp};
  };
  const std::array<Pos2, 4> corners{Pos2{region.x0 + 0.5f, region.y0 + 0.5f}, Pos2{region.x1 - 0.5f, region.y0 + 0.5f},
                                    Pos2{region.x1 - 0.5f, region.y1 - 0.5f}, Pos2{region.x0 + 0.5f, region.y1 - 0.5f}};
  // Cheap first: opaque, texel (0, 0), and bounds around the corners.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (std::size_t k = 0; k < n; ++k) {
    if (index_of(k) >= mesh.vertices.size()) return false;
    const Vertex& v = mesh.vertices[index_of(k)];
    if (v.color.a != 255 || v.uv.x != 0.0f || v.uv.y != 0.0f) return false;
    const Pos2 p = point(k);
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // Written so that a position not finite fails.
  if (!(x0 < corners[0].x && y0 < corners[0].y && x1 > corners[2].x && y1 > corners[2].y)) return false;
  // Convex: every turn one way, and the edges' directions go round once.
  double area = 0.0;
  int turns = 0;
  int x_flips = 0;
  int y_flips = 0;
  float last_dx = 0.0f;
  float last_dy = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    const Pos2 a = point(k);
    const Pos2 b = point((k + 1) % n);
    const Pos2 c = point((k + 2) % n);
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    const double turn = static_cast<double>(b.x - a.x) * (c.y - b.y) - static_cast<double>(b.y - a.y) * (c.x - b.x);
    turns |= turn > 0.0 ? 1 : turn < 0.0 ? 2 : 0;
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    if (dx != 0.0f) {
      x_flips += last_dx != 0.0f && (dx > 0.0f) != (last_dx > 0.0f) ? 1 : 0;
      last_dx = dx;
    }
    if (dy != 0.0f) {
      y_flips += last_dy != 0.0f && (dy > 0.0f) != (last_dy > 0.0f) ? 1 : 0;
      last_dy = dy;
    }
  }
  if (turns == 3 || area == 0.0 || x_flips > 2 || y_flips > 2) return false;
  // Every corner pixel centre inside every edge, by an eighth of a pixel.
  constexpr double kMargin = 0.125;
  const double sign = area > 0.0 ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Pos2 a = point(k);
    const Pos2 b = point((k + 1) % n);
    const double length = std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y));
    if (length == 0.0) continue;
    for (const Pos2& q : corners) {
      const double side =
          (static_cast<double>(b.x - a.x) * (q.y - a.y) - static_cast<double>(b.y - a.y) * (q.x - a.x)) * sign;
      if (side < kMargin * length) return false;
    }
  }
  return true;
}

// The first index of the last fan of a mesh that covers `region` (as
// fan_covers), if any, looking at no more than `budget` triangles from the
// end (taken off it).
std::optional<std::size_t> covering_fan(const Mesh& mesh, float ppp, const Scissor& region, std::size_t& budget) {
  const std::size_t triangles = mesh.indices.size() / 3;
  for (std::size_t end = triangles; end > 0 && budget > 0;) {
    std::size_t first = end - 1;
    while (first > 0 && mesh.indices[3 * first] == mesh.indices[3 * first - 3] &&
           mesh.indices[3 * first + 1] == mesh.indices[3 * first - 1]) {
      --first;
    }
    budget -= std::min(budget, end - first);
    if (fan_covers(mesh, 3 * first, 3 * end, ppp, region)) return 3 * first;
    end = first;
  }
  return std::nullopt;
}

// Links a program of the two shaders (deleted either way).
Result<GLuint> link(GLuint vs, const char* fragment_source) {
  auto fs = compile(GL_FRAGMENT_SHADER, fragment_source);
  if (!fs) {
    return tl::unexpected(fs.error());
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  glDetachShader(program, vs);
  glDeleteShader(*fs);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    glDeleteProgram(program);
    return fail(fmt::format("the OpenGL renderer cannot start: shader linking failed: {}", log));
  }
  return program;
}

// A triangle whose vertices all sample texel (0, 0).
bool samples_origin(const Mesh& mesh, std::size_t first) {
  for (std::size_t k = first; k < first + 3; ++k) {
    if (mesh.indices[k] >= mesh.vertices.size()) return false;
    const Vec2 uv = mesh.vertices[mesh.indices[k]].uv;
    if (uv.x != 0.0f || uv.y != 0.0f) return false;
  }
  return true;
}

float triangle_area(const Mesh& mesh, std::size_t first, float ppp) {
  const Pos2 a = mesh.vertices[mesh.indices[first]].pos;
  const Pos2 b = mesh.vertices[mesh.indices[first + 1]].pos;
  const Pos2 c = mesh.vertices[mesh.indices[first + 2]].pos;
  return std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f * ppp * ppp;
}

// OpenGL takes offsets into the bound buffer as pointer arguments.
const void* buffer_offset(std::size_t bytes) {
  return reinterpret_cast<const void*>(bytes);  // NOLINT(performance-no-int-to-ptr)
}

GLint gl_filter(TextureFilter f) { return f == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR; }

GLint gl_min_filter(const TextureOptions& o) {
  if (!o.mipmap_mode) {
    return gl_filter(o.minification);
  }
  bool linear_mip = *o.mipmap_mode == TextureFilter::Linear;
  if (o.minification == TextureFilter::Nearest) {
    return linear_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  }
  return linear_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
}

GLint gl_wrap(TextureWrapMode w) {
  switch (w) {
    case TextureWrapMode::Repeat: return GL_REPEAT;
    case TextureWrapMode::MirroredRepeat: return GL_MIRRORED_REPEAT;
    case TextureWrapMode::ClampToEdge: break;
  }
  return GL_CLAMP_TO_EDGE;
}

// Where a part's drawing starts: the primitive and its first index.
struct Start {
  std::size_t primitive = 0;
  std::size_t index = 0;
  bool covered = false;  // an opaque fan there holds the whole part
};

}  // namespace

struct GlRenderer::State {
  GLuint program = 0;
  GLint u_screen_size = -1;
  GLint u_sampler = -1;
  GLuint color_program = 0;
  GLint color_screen_size = -1;
  // Clip control turns the kept picture upside down (see paint_kept).
  bool clip_control = false;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLuint ebo = 0;
  struct Texture {
    GLuint name = 0;
    bool white_origin = false;  // texel (0, 0) is opaque white
    // Sampling at (0, 0) reads texel (0, 0) alone: edges clamped, no
    // mipmaps.
    bool origin_alone = false;
  };
  std::unordered_map<TextureId, Texture, TextureIdHash> textures;
  // A drawn primitive: its mesh's place in the frame's two buffers, its
  // scissor, and whether the scissor cuts nothing off: a pixel is covered
  // only when its centre lies inside a triangle, so bounds within a quarter
  // pixel of the scissor draw the same pixels under any scissor that holds
  // them.
  struct Placed {
    std::size_t primitive = 0;
    GLuint texture = 0;         // 0 for a paint callback
    bool white_origin = false;  // the texture's texel (0, 0) draws as its vertex colours alone
    Scissor scissor;
    bool contained = false;
    Scissor bounds;  // from drawn_bounds
    std::size_t first_vertex = 0;
    std::size_t first_index = 0;
    std::size_t index_count = 0;
  };
  // One draw call: consecutive meshes of one texture whose pixels one
  // scissor keeps as each mesh's own would, or a paint callback.
  struct Draw {
    GLuint texture = 0;
    Scissor scissor;
    std::size_t first_index = 0;
    std::size_t index_count = 0;
    std::size_t callback_primitive = 0;  // for texture 0
    std::size_t first_placed = 0;
    std::size_t placed_count = 0;
    bool white_origin = false;
  };
  // Index ranges of one draw, each with its program.
  struct Segment {
    bool color_only = false;
    std::size_t first_index = 0;
    std::size_t index_count = 0;
    float area = 0.0f;
  };
  // Kept from frame to frame for their capacity.
  std::vector<Placed> placed;
  std::vector<Draw> draws;
  std::vector<Segment> segments;
  std::size_t draw_calls = 0;
  // The kept picture of paint_kept and what changed since it was drawn.
  GLuint framebuffer = 0;
  GLuint color = 0;
  std::array<std::uint32_t, 2> framebuffer_size{};
  FrameDamage damage;
  bool kept_stale = true;            // the kept picture is not the last frame
  std::vector<DamageRect> in_place;  // what the last paint_in_place drew
  bool window_held = false;          // the damage was last worked out for paint_in_place
  std::uint64_t repainted = 0;

  // In a part (framebuffer pixels, rows from the top), what lies under the
  // last opaque fan over all of it is left out: that fan and what follows
  // it draw the part's pixels alone, whatever was there.
  Start start_of(float ppp, const std::vector<ClippedPrimitive>& primitives, Scissor region) const;
  // Rectangle r, its scissor set, cleared to `clear` (where an opaque fan
  // will not cover it) and drawn.
  void draw_part(std::array<std::uint32_t, 2> size_px, float ppp, const std::vector<ClippedPrimitive>& primitives,
                 const DamageRect& r, std::array<float, 4> clear, GLint target) {
    const Scissor region{static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                         static_cast<float>(r.y1)};
    const bool part = r.x0 > 0 || r.y0 > 0 || r.x1 < size_px[0] || r.y1 < size_px[1];
    const Start start = part ? start_of(ppp, primitives, region) : Start{};
    if (!start.covered) {
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    draw(size_px, ppp, primitives, region, target, start);
  }
  // The primitives' pixels within `region` (framebuffer pixels, rows from
  // the top), drawn into the bound framebuffer from `start` on; each
  // callback's state changes are undone. A `target` not negative is the
  // kept framebuffer: bound again after each callback and drawn upside down.
  void draw(std::array<std::uint32_t, 2> size_px, float ppp, const std::vector<ClippedPrimitive>& primitives,
            Scissor region, GLint target, Start start = {});

  ~State() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (color) glDeleteRenderbuffers(1, &color);
    for (auto& [id, tex] : textures) {
      glDeleteTextures(1, &tex.name);
    }
    if (ebo) glDeleteBuffers(1, &ebo);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (program) glDeleteProgram(program);
    if (color_program) glDeleteProgram(color_program);
  }
};

Result<std::unique_ptr<GlRenderer>> GlRenderer::create() {
  auto state = std::make_unique<State>();
  auto vs = compile(GL_VERTEX_SHADER, kVertexShader);
  if (!vs) {
    return tl::unexpected(vs.error());
  }
  auto program = link(*vs, kFragmentShader);
  auto color_program = program ? link(*vs, kColorFragmentShader) : program;
  glDeleteShader(*vs);
  if (!program || !color_program) {
    if (program) glDeleteProgram(*program);
    return tl::unexpected(program ? color_program.error() : program.error());
  }
  state->program = *program;
  state->color_program = *color_program;
  state->u_screen_size = glGetUniformLocation(state->program, "u_screen_size");
  state->u_sampler = glGetUniformLocation(state->program, "u_sampler");
  state->color_screen_size = glGetUniformLocation(state->color_program, "u_screen_size");
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  for (GLint i = 0; i < extensions; ++i) {
    const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    state->clip_control = state->clip_control || (name != nullptr && std::string_view(name) == "GL_ARB_clip_control");
  }

  glGenVertexArrays(1, &state->vao);
  glGenBuffers(1, &state->vbo);
  glGenBuffers(1, &state->ebo);
  glBindVertexArray(state->vao);
  glBindBuffer(GL_ARRAY_BUFFER, state->vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state->ebo);
  auto stride = static_cast<GLsizei>(sizeof(Vertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, buffer_offset(offsetof(Vertex, pos)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, buffer_offset(offsetof(Vertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, buffer_offset(offsetof(Vertex, color)));
  glBindVertexArray(0);
  if (GLenum err = glGetError(); err != GL_NO_ERROR) {
    return fail(fmt::format("the OpenGL renderer cannot start: OpenGL error {:#x}", err));
  }
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(state)));
}

GlRenderer::GlRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlRenderer::~GlRenderer() = default;

bool GlRenderer::has_texture(TextureId id) const { return state_->textures.contains(id); }

std::size_t GlRenderer::draw_calls() const { return state_->draw_calls; }

std::uint64_t GlRenderer::repainted_pixels() const { return state_->repainted; }

void GlRenderer::set_texture(TextureId id, const ImageDelta& delta) {
  state_->damage.forget();
  const ColorImage& image = delta.image;
  if (image.pixels.size() != image.width * image.height) {
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (delta.pos) {
    auto it = state_->textures.find(id);
    if (it == state_->textures.end() || image.width == 0 || image.height == 0) {
      return;  // a patch of a texture never set
    }
    glBindTexture(GL_TEXTURE_2D, it->second.name);
    if ((*delta.pos)[0] == 0 && (*delta.pos)[1] == 0) it->second.white_origin = image.pixels[0] == WHITE;
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>((*delta.pos)[0]), static_cast<GLint>((*delta.pos)[1]),
                    static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    image.pixels.data());
  } else {
    State::Texture& tex = state_->textures[id];
    if (tex.name == 0) {
      glGenTextures(1, &tex.name);
    }
    tex.white_origin = !image.pixels.empty() && image.pixels[0] == WHITE;
    glBindTexture(GL_TEXTURE_2D, tex.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  }
  const TextureOptions& o = delta.options;
  State::Texture& tex = state_->textures[id];
  tex.origin_alone = o.wrap_mode == TextureWrapMode::ClampToEdge && !o.mipmap_mode;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(o.magnification));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_min_filter(o));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(o.wrap_mode));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(o.wrap_mode));
  if (o.mipmap_mode) {
    glGenerateMipmap(GL_TEXTURE_2D);
  }
}

void GlRenderer::free_texture(TextureId id) {
  state_->damage.forget();
  auto it = state_->textures.find(id);
  if (it != state_->textures.end()) {
    glDeleteTextures(1, &it->second.name);
    state_->textures.erase(it);
  }
}

void GlRenderer::paint(std::array<std::uint32_t, 2> size_px, float ppp, const std::vector<ClippedPrimitive>& primitives,
                       const TexturesDelta& textures_delta) {
  for (const auto& [id, delta] : textures_delta.set) {
    set_texture(id, delta);
  }
  state_->draw_calls = 0;
  if (size_px[0] > 0 && size_px[1] > 0 && ppp > 0.0f && std::isfinite(ppp)) {
    state_->draw(size_px, ppp, primitives, {0.0f, 0.0f, static_cast<float>(size_px[0]), static_cast<float>(size_px[1])},
                 -1);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
  }
  for (const TextureId& id : textures_delta.free) {
    free_texture(id);
  }
}

void GlRenderer::paint_kept(std::array<std::uint32_t, 2> size_px, float ppp,
                            const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& textures_delta,
                            std::array<float, 4> clear) {
  State& s = *state_;
  for (const auto& [id, delta] : textures_delta.set) {
    set_texture(id, delta);
  }
  s.draw_calls = 0;
  s.repainted = 0;
  s.window_held = false;
  if (size_px[0] > 0 && size_px[1] > 0 && ppp > 0.0f && std::isfinite(ppp)) {
    auto w = static_cast<GLsizei>(size_px[0]);
    auto h = static_cast<GLsizei>(size_px[1]);
    const std::vector<DamageRect>& rects = s.damage.update(size_px, ppp, primitives, textures_delta, clear);
    std::uint64_t damaged = 0;
    for (const DamageRect& r : rects) damaged += r.area();
    // A paint callback draws in the window's own rows, and without clip
    // control the kept picture cannot be drawn as the window would be; a
    // frame changed over half its area or more is drawn sooner straight
    // than through the kept picture and its copy. Such a frame goes into
    // the window whole, and the kept picture is stale.
    const bool callback = std::any_of(primitives.begin(), primitives.end(), [](const ClippedPrimitive& p) {
      return std::holds_alternative<PaintCallback>(p.primitive);
    });
    const std::uint64_t all = std::uint64_t{size_px[0]} * size_px[1];
    if (callback || !s.clip_control || 2 * damaged >= all) {
      glViewport(0, 0, w, h);
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      s.draw(size_px, ppp, primitives, {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)}, -1);
      glDisable(GL_SCISSOR_TEST);
      glBindVertexArray(0);
      s.kept_stale = true;
      s.repainted = all;
      for (const TextureId& id : textures_delta.free) {
        free_texture(id);
      }
      return;
    }
    GLint draw_target = 0;
    GLint read_target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_target);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_target);
    if (s.framebuffer == 0) {
      glGenFramebuffers(1, &s.framebuffer);
      glGenRenderbuffers(1, &s.color);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    if (s.framebuffer_size != size_px) {
      glBindRenderbuffer(GL_RENDERBUFFER, s.color);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s.color);
      s.framebuffer_size = size_px;
      s.kept_stale = true;
    }
    const std::array<DamageRect, 1> whole{DamageRect{0, 0, size_px[0], size_px[1]}};
    for (const DamageRect& r : s.kept_stale ? std::span<const DamageRect>(whole) : std::span<const DamageRect>(rects)) {
      s.repainted += r.area();
      glEnable(GL_SCISSOR_TEST);
      glScissor(static_cast<GLint>(r.x0), static_cast<GLint>(r.y0), static_cast<GLsizei>(r.x1 - r.x0),
                static_cast<GLsizei>(r.y1 - r.y0));
      s.draw_part(size_px, ppp, primitives, r, clear, static_cast<GLint>(s.framebuffer));
    }
    s.kept_stale = false;
    // The kept picture was drawn upside down, top row first as the
    // window's buffer holds its rows, so that every pixel (edges through
    // pixel centres, interpolated colours) comes out as a paint into the
    // window draws it. The window's buffer after a swap holds nothing to
    // build on: the whole picture goes into it, turned over.
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_target));
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_target));
  }
  for (const TextureId& id : textures_delta.free) {
    free_texture(id);
  }
}

std::span<const DamageRect> GlRenderer::paint_in_place(std::array<std::uint32_t, 2> size_px, float ppp,
                                                       const std::vector<ClippedPrimitive>& primitives,
                                                       const TexturesDelta& textures_delta, std::array<float, 4> clear,
                                                       bool held) {
  State& s = *state_;
  for (const auto& [id, delta] : textures_delta.set) {
    set_texture(id, delta);
  }
  s.draw_calls = 0;
  s.repainted = 0;
  s.in_place.clear();
  // The kept framebuffer no longer follows the frames.
  s.kept_stale = true;
  if (size_px[0] > 0 && size_px[1] > 0 && ppp > 0.0f && std::isfinite(ppp)) {
    if (!held || !s.window_held) s.damage.forget();
    const std::vector<DamageRect>& rects = s.damage.update(size_px, ppp, primitives, textures_delta, clear);
    std::uint64_t damaged = 0;
    for (const DamageRect& r : rects) damaged += r.area();
    // Each rectangle is a pass over all the primitives: a frame changed
    // over half its area or more is drawn whole in one.
    const std::uint64_t all = std::uint64_t{size_px[0]} * size_px[1];
    DamageRect around = rects.empty() ? DamageRect{} : rects.front();
    for (const DamageRect& r : rects) {
      around = {std::min(around.x0, r.x0), std::min(around.y0, r.y0), std::max(around.x1, r.x1),
                std::max(around.y1, r.y1)};
    }
    if (2 * damaged >= all) {
      s.in_place.push_back({0, 0, size_px[0], size_px[1]});
    } else if (!rects.empty() && (around.area() <= 2 * damaged || 4 * around.area() <= all)) {
      // One pass over the rectangles' bounds costs less than a pass for
      // each, where the bounds add little.
      s.in_place.push_back(around);
    } else {
      s.in_place.assign(rects.begin(), rects.end());
    }
    const auto h = static_cast<std::int64_t>(size_px[1]);
    for (const DamageRect& r : s.in_place) {
      s.repainted += r.area();
      glViewport(0, 0, static_cast<GLsizei>(size_px[0]), static_cast<GLsizei>(size_px[1]));
      glEnable(GL_SCISSOR_TEST);
      glScissor(static_cast<GLint>(r.x0), static_cast<GLint>(h - r.y1), static_cast<GLsizei>(r.x1 - r.x0),
                static_cast<GLsizei>(r.y1 - r.y0));
      s.draw_part(size_px, ppp, primitives, r, clear, -1);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    s.window_held = true;
  }
  for (const TextureId& id : textures_delta.free) {
    free_texture(id);
  }
  return s.in_place;
}

Start GlRenderer::State::start_of(float ppp, const std::vector<ClippedPrimitive>& primitives, Scissor region) const {
  const bool callbacks = std::any_of(primitives.begin(), primitives.end(), [](const ClippedPrimitive& p) {
    return std::holds_alternative<PaintCallback>(p.primitive);
  });
  // Overlays are drawn last: the search looks at the last few thousand
  // triangles, so that a busy frame pays little for it.
  std::size_t budget = 4096;
  for (std::size_t i = primitives.size(); !callbacks && budget > 0 && i-- > 0;) {
    const ClippedPrimitive& p = primitives[i];
    const auto* mesh = std::get_if<Mesh>(&p.primitive);
    auto tex = mesh != nullptr ? textures.find(mesh->texture_id) : textures.end();
    // Its scissor must hold the part too.
    if (tex == textures.end() || !tex->second.white_origin || !tex->second.origin_alone ||
        std::floor(p.clip_rect.min.x * ppp) > region.x0 || std::floor(p.clip_rect.min.y * ppp) > region.y0 ||
        std::ceil(p.clip_rect.max.x * ppp) < region.x1 || std::ceil(p.clip_rect.max.y * ppp) < region.y1) {
      continue;
    }
    if (const std::optional<std::size_t> fan = covering_fan(*mesh, ppp, region, budget)) return {i, *fan, true};
  }
  return {};
}

void GlRenderer::State::draw(std::array<std::uint32_t, 2> size_px, float ppp,
                             const std::vector<ClippedPrimitive>& primitives, Scissor region, GLint target,
                             Start start) {
  auto w = static_cast<GLsizei>(size_px[0]);
  auto h = static_cast<GLsizei>(size_px[1]);
  const bool flipped = target >= 0;
  auto prepare = [&] {
    if (target >= 0) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glViewport(0, 0, w, h);
    if (flipped) glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(program);
    glUniform2f(u_screen_size, static_cast<float>(size_px[0]) / ppp, static_cast<float>(size_px[1]) / ppp);
    glUniform1i(u_sampler, 0);
    glUseProgram(color_program);
    glUniform2f(color_screen_size, static_cast<float>(size_px[0]) / ppp, static_cast<float>(size_px[1]) / ppp);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  };
  prepare();
  // A part of the framebuffer takes only the meshes that reach it: each
  // one's vertices cost a pass through the driver's vertex stage wherever
  // its pixels fall.
  const bool part =
      region.x0 > 0.0f || region.y0 > 0.0f || region.x1 < static_cast<float>(w) || region.y1 < static_cast<float>(h);
  // What is drawn, in order: meshes with a texture and a scissor of some
  // area, and paint callbacks.
  placed.clear();
  draws.clear();
  std::size_t vertices = 0;
  std::size_t indices = 0;
  for (std::size_t i = part ? start.primitive : 0; i < primitives.size(); ++i) {
    const ClippedPrimitive& p = primitives[i];
    // Clip in pixels, rounded outward, within the framebuffer.
    Scissor clip;
    clip.x0 = std::clamp(std::floor(p.clip_rect.min.x * ppp), region.x0, region.x1);
    clip.y0 = std::clamp(std::floor(p.clip_rect.min.y * ppp), region.y0, region.y1);
    clip.x1 = std::clamp(std::ceil(p.clip_rect.max.x * ppp), clip.x0, region.x1);
    clip.y1 = std::clamp(std::ceil(p.clip_rect.max.y * ppp), clip.y0, region.y1);
    if (!(clip.x1 > clip.x0 && clip.y1 > clip.y0)) {
      continue;
    }
    if (const auto* mesh = std::get_if<Mesh>(&p.primitive)) {
      auto tex = textures.find(mesh->texture_id);
      if (tex == textures.end() || mesh->is_empty() || (part && !reaches(*mesh, ppp, region))) {
        continue;
      }
      State::Placed& at = placed.emplace_back();
      at.primitive = i;
      at.texture = tex->second.name;
      // A part draws few pixels: a program switch costs more than the
      // texture fetches it saves (the product is the same either way).
      at.white_origin = tex->second.white_origin && tex->second.origin_alone && !part;
      at.scissor = clip;
      at.first_vertex = vertices;
      at.first_index = indices;
      at.index_count = mesh->indices.size();
      vertices += mesh->vertices.size();
      indices += mesh->indices.size();
    } else if (const auto* cb = std::get_if<PaintCallback>(&p.primitive); cb->callback && *cb->callback) {
      State::Placed& at = placed.emplace_back();
      at.primitive = i;
      at.scissor = clip;
    }
  }
  // The frame's meshes go up in one vertex and one index buffer, the
  // indices rebased to where each mesh's vertices start, so that
  // neighbours can share a draw.
  bool uploaded = false;
  if (vertices > 0) {
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices * sizeof(Vertex)), nullptr, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices * sizeof(std::uint32_t)), nullptr,
                 GL_STREAM_DRAW);
    auto* vertex_out =
        static_cast<Vertex*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices * sizeof(Vertex)),
                                              GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    auto* index_out = static_cast<std::uint32_t*>(
        glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(indices * sizeof(std::uint32_t)),
                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (vertex_out != nullptr && index_out != nullptr) {
      std::size_t written = 0;
      for (State::Placed& at : placed) {
        if (at.texture == 0) continue;
        const Mesh& mesh = std::get<Mesh>(primitives[at.primitive].primitive);
        std::copy(mesh.vertices.begin(), mesh.vertices.end(), vertex_out + at.first_vertex);
        const auto base = static_cast<std::uint32_t>(at.first_vertex);
        at.first_index = written;
        if (part) {
          // The triangles that reach the part, in their order: the driver
          // sets up and bins every triangle it is given, on the calling
          // thread.
          std::uint32_t* out = index_out + written;
          for (std::size_t k = at.primitive == start.primitive ? start.index : 0; k < mesh.indices.size(); k += 3) {
            const std::size_t n = std::min<std::size_t>(3, mesh.indices.size() - k);
            if (n == 3 && !triangle_reaches(mesh, k, ppp, region)) continue;
            for (std::size_t j = k; j < k + n; ++j) *out++ = mesh.indices[j] + base;
          }
          at.index_count = static_cast<std::size_t>(out - (index_out + written));
        } else {
          std::transform(mesh.indices.begin(), mesh.indices.end(), index_out + written,
                         [base](std::uint32_t index) { return index + base; });
        }
        written += at.index_count;
        at.contained = drawn_bounds(mesh, ppp, at.bounds) && covers(at.scissor, at.bounds);
      }
    }
    const bool vertices_kept = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
    const bool indices_kept = glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER) == GL_TRUE;
    // A mapping that failed or was lost leaves no mesh to draw this frame.
    uploaded = vertex_out != nullptr && index_out != nullptr && vertices_kept && indices_kept;
  }
  // Every state change and draw call costs the driver a validation and a
  // pass through its pipeline, on llvmpipe several microseconds each.
  bool open = false;         // the last draw may take more meshes
  bool scissor_set = false;  // else the last draw's meshes all lie within their own scissors
  Scissor held;              // their bounds, when no scissor is set yet
  for (std::size_t n = 0; n < placed.size(); ++n) {
    const State::Placed& at = placed[n];
    if (at.texture == 0) {
      draws.push_back({.scissor = at.scissor, .callback_primitive = at.primitive});
      open = false;
      continue;
    }
    if (!uploaded) continue;
    if (open) {
      State::Draw& last = draws.back();
      bool joins = false;
      if (last.texture == at.texture && last.first_index + last.index_count == at.first_index) {
        if (at.contained) {
          joins = !scissor_set || covers(last.scissor, at.bounds);
        } else if (scissor_set) {
          joins = last.scissor == at.scissor;
        } else {
          joins = covers(at.scissor, held);
        }
      }
      if (joins) {
        last.index_count += at.index_count;
        ++last.placed_count;
        if (at.contained && !scissor_set) {
          held = {std::min(held.x0, at.bounds.x0), std::min(held.y0, at.bounds.y0), std::max(held.x1, at.bounds.x1),
                  std::max(held.y1, at.bounds.y1)};
        } else if (!at.contained) {
          last.scissor = at.scissor;
          scissor_set = true;
        }
        continue;
      }
    }
    // Meshes within their own scissors draw alike under the framebuffer's.
    draws.push_back({.texture = at.texture,
                     .scissor = at.contained ? region : at.scissor,
                     .first_index = at.first_index,
                     .index_count = at.index_count,
                     .first_placed = n,
                     .placed_count = 1,
                     .white_origin = at.white_origin});
    open = true;
    scissor_set = !at.contained;
    held = at.bounds;
  }
  // A draw's triangles that sample only a white texel (0, 0) go without
  // the texture fetch when they cover enough pixels to pay for the
  // switch of program; the order of the triangles stays.
  auto segments_of = [this](const Draw& d, const std::vector<State::Placed>& members,
                            const std::vector<ClippedPrimitive>& prims, float scale) -> std::vector<State::Segment>& {
    constexpr float kWorthSwitching = 4096.0f;  // pixels
    std::vector<State::Segment>& out = segments;
    out.clear();
    if (!d.white_origin) {
      out.push_back({false, d.first_index, d.index_count, 0.0f});
      return out;
    }
    for (std::size_t n = d.first_placed; n < d.first_placed + d.placed_count; ++n) {
      const State::Placed& at = members[n];
      const Mesh& mesh = std::get<Mesh>(prims[at.primitive].primitive);
      for (std::size_t k = 0; k + 3 <= mesh.indices.size(); k += 3) {
        const bool color_only = samples_origin(mesh, k);
        const std::size_t first = at.first_index + k;
        if (out.empty() || out.back().color_only != color_only ||
            out.back().first_index + out.back().index_count != first) {
          out.push_back({color_only, first, 0, 0.0f});
        }
        out.back().index_count += 3;
        if (color_only) out.back().area += triangle_area(mesh, k, scale);
      }
    }
    // Small runs without texture stay in the textured draws around them.
    std::size_t kept = 0;
    for (const State::Segment& seg : out) {
      const bool color_only = seg.color_only && seg.area >= kWorthSwitching;
      if (kept > 0 && out[kept - 1].color_only == color_only &&
          out[kept - 1].first_index + out[kept - 1].index_count == seg.first_index) {
        out[kept - 1].index_count += seg.index_count;
      } else {
        out[kept++] = {color_only, seg.first_index, seg.index_count, seg.area};
      }
    }
    out.resize(kept);
    return out;
  };
  bool scissor_known = false;
  Scissor scissor_now;
  GLuint texture_now = 0;
  bool color_only_now = false;
  for (const State::Draw& d : draws) {
    if (!scissor_known || !(scissor_now == d.scissor)) {
      glScissor(static_cast<GLint>(d.scissor.x0),
                static_cast<GLint>(flipped ? d.scissor.y0 : static_cast<float>(h) - d.scissor.y1),
                static_cast<GLsizei>(d.scissor.x1 - d.scissor.x0), static_cast<GLsizei>(d.scissor.y1 - d.scissor.y0));
      scissor_now = d.scissor;
      scissor_known = true;
    }
    if (d.texture != 0) {
      if (d.texture != texture_now) {
        glBindTexture(GL_TEXTURE_2D, d.texture);
        texture_now = d.texture;
      }
      for (const State::Segment& seg : segments_of(d, placed, primitives, ppp)) {
        if (seg.color_only != color_only_now) {
          glUseProgram(seg.color_only ? color_program : program);
          color_only_now = seg.color_only;
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(seg.index_count), GL_UNSIGNED_INT,
                       buffer_offset(seg.first_index * sizeof(std::uint32_t)));
        ++draw_calls;
      }
      continue;
    }
    const ClippedPrimitive& p = primitives[d.callback_primitive];
    const auto& cb = std::get<PaintCallback>(p.primitive);
    PaintCallbackInfo info;
    info.viewport = cb.rect;
    info.clip_rect = p.clip_rect;
    info.pixels_per_point = ppp;
    info.screen_size_px = size_px;
    (*cb.callback)(info);
    prepare();  // the callback may have changed any state
    scissor_known = false;
    texture_now = 0;
    color_only_now = false;
  }
}

}  // namespace tambrelo::toolkit
