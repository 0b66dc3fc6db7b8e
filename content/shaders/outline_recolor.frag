#version 300 es
// Everything that is not the magenta background becomes the outline colour (premultiplied).
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _OutlineCol;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec3 c = texture(_MainTex, v_uv).rgb;
  float bg = step(distance(c, vec3(1.0, 0.0, 1.0)), 0.08);
  float a = (1.0 - bg) * _OutlineCol.a;
  o_color = vec4(_OutlineCol.rgb * a, a);
}
