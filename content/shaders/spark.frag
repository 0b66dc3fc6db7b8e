#version 300 es
// A spark of the celebration fireworks: a soft streak along the quad's x axis (the instance's
// rotation turns it outwards), white-hot in the middle, _Color towards the rim. Premultiplied.
precision mediump float;
uniform vec4 _Color;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_world;
out vec4 o_color;
void main() {
  vec2 p = (v_uv - 0.5) * vec2(2.0, 5.0);
  float d = length(p);
  float a = clamp(1.0 - d, 0.0, 1.0);
  a *= a;
  vec3 c = mix(_Color.rgb, vec3(1.0, 0.98, 0.9), a * a);
  a *= _Color.a;
  o_color = vec4(c * a, a);
}
