#include "tambrelo/toolkit/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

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

}  // namespace

struct GlRenderer::State {
  GLuint program = 0;
  GLint u_screen_size = -1;
  GLint u_sampler = -1;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLuint ebo = 0;
  std::unordered_map<TextureId, GLuint, TextureIdHash> textures;
  // Where each primitive's mesh starts in the frame's two buffers; kept from
  // frame to frame for its capacity.
  struct Placed {
    GLint base_vertex = 0;
    std::size_t first_index = 0;
  };
  std::vector<Placed> placed;

  ~State() {
    for (auto& [id, tex] : textures) {
      glDeleteTextures(1, &tex);
    }
    if (ebo) glDeleteBuffers(1, &ebo);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (program) glDeleteProgram(program);
  }
};

Result<std::unique_ptr<GlRenderer>> GlRenderer::create() {
  auto state = std::make_unique<State>();
  auto vs = compile(GL_VERTEX_SHADER, kVertexShader);
  if (!vs) {
    return tl::unexpected(vs.error());
  }
  auto fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!fs) {
    glDeleteShader(*vs);
    return tl::unexpected(fs.error());
  }
  state->program = glCreateProgram();
  glAttachShader(state->program, *vs);
  glAttachShader(state->program, *fs);
  glLinkProgram(state->program);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint linked = 0;
  glGetProgramiv(state->program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    glGetProgramInfoLog(state->program, sizeof(log) - 1, nullptr, log);
    return fail(fmt::format("the OpenGL renderer cannot start: shader linking failed: {}", log));
  }
  state->u_screen_size = glGetUniformLocation(state->program, "u_screen_size");
  state->u_sampler = glGetUniformLocation(state->program, "u_sampler");

  glGenVertexArrays(1, &state->vao);
  glGenBuffers(1, &state->vbo);
  glGenBuffers(1, &state->ebo);
  glBindVertexArray(state->vao);
  glBindBuffer(GL_ARRAY_BUFFER, state->vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state->ebo);
  auto stride = static_cast<GLsizei>(sizeof(Vertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, pos)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(offsetof(Vertex, color)));
  glBindVertexArray(0);
  if (GLenum err = glGetError(); err != GL_NO_ERROR) {
    return fail(fmt::format("the OpenGL renderer cannot start: OpenGL error {:#x}", err));
  }
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(state)));
}

GlRenderer::GlRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlRenderer::~GlRenderer() = default;

bool GlRenderer::has_texture(TextureId id) const { return state_->textures.contains(id); }

void GlRenderer::set_texture(TextureId id, const ImageDelta& delta) {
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
    glBindTexture(GL_TEXTURE_2D, it->second);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>((*delta.pos)[0]), static_cast<GLint>((*delta.pos)[1]),
                    static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    image.pixels.data());
  } else {
    GLuint tex = 0;
    if (auto it = state_->textures.find(id); it != state_->textures.end()) {
      tex = it->second;
    } else {
      glGenTextures(1, &tex);
      state_->textures[id] = tex;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  }
  const TextureOptions& o = delta.options;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(o.magnification));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_min_filter(o));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(o.wrap_mode));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(o.wrap_mode));
  if (o.mipmap_mode) {
    glGenerateMipmap(GL_TEXTURE_2D);
  }
}

void GlRenderer::free_texture(TextureId id) {
  auto it = state_->textures.find(id);
  if (it != state_->textures.end()) {
    glDeleteTextures(1, &it->second);
    state_->textures.erase(it);
  }
}

void GlRenderer::paint(std::array<std::uint32_t, 2> size_px, float ppp, const std::vector<ClippedPrimitive>& primitives,
                       const TexturesDelta& textures_delta) {
  for (const auto& [id, delta] : textures_delta.set) {
    set_texture(id, delta);
  }
  if (size_px[0] > 0 && size_px[1] > 0 && ppp > 0.0f && std::isfinite(ppp)) {
    auto w = static_cast<GLsizei>(size_px[0]);
    auto h = static_cast<GLsizei>(size_px[1]);
    auto prepare = [&] {
      glViewport(0, 0, w, h);
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glDisable(GL_CULL_FACE);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_FRAMEBUFFER_SRGB);
      glEnable(GL_SCISSOR_TEST);
      glUseProgram(state_->program);
      glUniform2f(state_->u_screen_size, static_cast<float>(size_px[0]) / ppp, static_cast<float>(size_px[1]) / ppp);
      glUniform1i(state_->u_sampler, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindVertexArray(state_->vao);
      glBindBuffer(GL_ARRAY_BUFFER, state_->vbo);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state_->ebo);
    };
    prepare();
    // The frame's meshes go up in one vertex and one index buffer, each at
    // its own offset: re-specifying a buffer per primitive costs a driver
    // allocation and a copy each time.
    std::size_t vertices = 0;
    std::size_t indices = 0;
    state_->placed.assign(primitives.size(), {});
    for (std::size_t i = 0; i < primitives.size(); ++i) {
      if (const auto* mesh = std::get_if<Mesh>(&primitives[i].primitive); mesh != nullptr && !mesh->is_empty()) {
        state_->placed[i] = {static_cast<GLint>(vertices), indices};
        vertices += mesh->vertices.size();
        indices += mesh->indices.size();
      }
    }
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
        for (std::size_t i = 0; i < primitives.size(); ++i) {
          const auto* mesh = std::get_if<Mesh>(&primitives[i].primitive);
          if (mesh == nullptr || mesh->is_empty()) continue;
          const State::Placed& at = state_->placed[i];
          std::copy(mesh->vertices.begin(), mesh->vertices.end(), vertex_out + at.base_vertex);
          std::copy(mesh->indices.begin(), mesh->indices.end(), index_out + at.first_index);
        }
      }
      const bool vertices_kept = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
      const bool indices_kept = glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER) == GL_TRUE;
      // A mapping that failed or was lost leaves nothing to draw this frame.
      if (vertex_out == nullptr || index_out == nullptr || !vertices_kept || !indices_kept) vertices = 0;
    }
    for (std::size_t i = 0; i < primitives.size(); ++i) {
      const ClippedPrimitive& p = primitives[i];
      // Clip in pixels, rounded outward, within the framebuffer.
      float x0 = std::clamp(std::floor(p.clip_rect.min.x * ppp), 0.0f, static_cast<float>(w));
      float y0 = std::clamp(std::floor(p.clip_rect.min.y * ppp), 0.0f, static_cast<float>(h));
      float x1 = std::clamp(std::ceil(p.clip_rect.max.x * ppp), x0, static_cast<float>(w));
      float y1 = std::clamp(std::ceil(p.clip_rect.max.y * ppp), y0, static_cast<float>(h));
      if (!(x1 > x0 && y1 > y0)) {
        continue;
      }
      glScissor(static_cast<GLint>(x0), static_cast<GLint>(static_cast<float>(h) - y1), static_cast<GLsizei>(x1 - x0),
                static_cast<GLsizei>(y1 - y0));
      if (const auto* mesh = std::get_if<Mesh>(&p.primitive)) {
        auto tex = state_->textures.find(mesh->texture_id);
        if (tex == state_->textures.end() || mesh->is_empty() || vertices == 0) {
          continue;
        }
        glBindTexture(GL_TEXTURE_2D, tex->second);
        const State::Placed& at = state_->placed[i];
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(mesh->indices.size()), GL_UNSIGNED_INT,
                                 reinterpret_cast<const void*>(at.first_index * sizeof(std::uint32_t)), at.base_vertex);
      } else if (const auto* cb = std::get_if<PaintCallback>(&p.primitive)) {
        if (cb->callback && *cb->callback) {
          PaintCallbackInfo info;
          info.viewport = cb->rect;
          info.clip_rect = p.clip_rect;
          info.pixels_per_point = ppp;
          info.screen_size_px = size_px;
          (*cb->callback)(info);
          prepare();  // the callback may have changed any state
        }
      }
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
  }
  for (const TextureId& id : textures_delta.free) {
    free_texture(id);
  }
}

}  // namespace tambrelo::toolkit
