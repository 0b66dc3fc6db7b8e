#version 300 es
// The outline is the blurred silhouette minus the silhouette itself: only the rim outside the
// objects shows. Soft by default (the blur's falloff), or solid when _Solid is 1.
precision mediump float;
uniform sampler2D _MainTex;   // recoloured silhouette
uniform sampler2D _BlurTex;   // blurred silhouette
uniform vec4 _OutlineCol;
uniform float _GradientStrengthModifier;
uniform float _Solid;
in vec2 v_uv;
out vec4 o_color;
void main() {
  float inside = texture(_MainTex, v_uv).a;
  float blurred = texture(_BlurTex, v_uv).a;
  float rim = clamp((blurred - inside) * _GradientStrengthModifier, 0.0, 1.0);
  rim = mix(rim, step(0.02, rim), _Solid);
  float a = rim * _OutlineCol.a;
  o_color = vec4(_OutlineCol.rgb * a, a);
}
