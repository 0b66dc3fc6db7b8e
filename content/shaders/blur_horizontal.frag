#version 300 es
// 5-tap Gaussian (horizontal), taps spaced by the offset in _Parameter (texels).
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _MainTex_TexelSize;
uniform vec4 _Parameter;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec2 d = vec2(_MainTex_TexelSize.x * abs(_Parameter.y), 0.0);
  o_color = texture(_MainTex, v_uv) * 0.3829 + (texture(_MainTex, v_uv + d) + texture(_MainTex, v_uv - d)) * 0.2417 +
            (texture(_MainTex, v_uv + 2.0 * d) + texture(_MainTex, v_uv - 2.0 * d)) * 0.0668;
}
