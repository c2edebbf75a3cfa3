#version 450
#extension GL_GOOGLE_include_directive : require

// rot as every scene uses it, one case per pixel of a one-row image: pixel i
// turns v_i by a_i, once as a row vector times the matrix and once through
// a swizzle of a three-component point, the way the scenes write p.xz.
// The host derives the same inputs from i.

#include "common.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    float i = floor(gl_FragCoord.x);
    float a = i * 0.41 - 6.0;
    vec2 v = vec2(1.5 - 0.1 * i, -0.75 + 0.06 * i);
    vec3 p = vec3(v.x, 9.0, v.y);
    p.xz = p.xz * rot(a);
    f_color = vec4(v * rot(a), p.x, p.z);
}
