#version 450
// Positions in points; the push constant is the framebuffer's size in points.
layout(push_constant) uniform Screen {
  vec2 size;
} u_screen;
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tc;
layout(location = 2) in vec4 a_rgba;
layout(location = 0) out vec4 v_rgba;
layout(location = 1) out vec2 v_tc;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / u_screen.size.x - 1.0, 2.0 * a_pos.y / u_screen.size.y - 1.0, 0.0, 1.0);
  v_rgba = a_rgba;
  v_tc = a_tc;
}
