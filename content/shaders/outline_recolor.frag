#version 300 es
// Everything that is not the magenta background becomes the silhouette: the outline colour at
// full coverage (premultiplied). The colour's own alpha is applied once, when the rim is composed.
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _OutlineCol;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec3 c = texture(_MainTex, v_uv).rgb;
  float covered = 1.0 - step(distance(c, vec3(1.0, 0.0, 1.0)), 0.08);
  o_color = vec4(_OutlineCol.rgb * covered, covered);
}
