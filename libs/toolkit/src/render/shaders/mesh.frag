#version 450
// Both factors are premultiplied, so their product is too.
layout(set = 0, binding = 0) uniform sampler2D u_sampler;
layout(location = 0) in vec4 v_rgba;
layout(location = 1) in vec2 v_tc;
layout(location = 0) out vec4 f_color;
void main() {
  f_color = v_rgba * texture(u_sampler, v_tc);
}
