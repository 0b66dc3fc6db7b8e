#version 300 es
// A spark of the celebration fireworks: a soft streak along the quad's x axis (the instance's
// rotation turns it outwards), white-hot at its core, _Color towards the rim. Premultiplied.
precision mediump float;
uniform vec4 _Color;
in vec2 v_uv;
out vec4 o_color;
void main() {
  float d = length((v_uv - 0.5) * vec2(2.0, 3.2));
  float a = smoothstep(1.0, 0.15, d) * _Color.a;
  vec3 c = mix(_Color.rgb, vec3(1.0, 0.97, 0.88), smoothstep(0.55, 0.0, d));
  o_color = vec4(c * a, a);
}
