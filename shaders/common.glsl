// Everything the scene files share: the uniform block, the timeline's
// section counter and progress value, the rotation and the small building
// blocks the scenes finish their colours with.
//
// shader.frag includes this first and then one file per scene. A test
// fragment shader can do the same with only the scene it wants:
//
//     #version 450
//     #extension GL_GOOGLE_include_directive : require
//     #include "common.glsl"
//     #include "scenes/rt.glsl"
//     layout(location = 0) out vec4 f_color;
//     void main() { PT = 1.0; f_color = vec4(rt_main(), 1.0); }
//
// compiled with -I pointing at this directory. Stage inputs and outputs are
// left to the including shader so a test can declare its own.
//
// Every float operation is computed in the order written, on any driver: the
// build (spirv_exact.cpp) forbids the driver to fuse or rearrange any of it,
// and gives four built-ins their formulas, for any operands:
//
//     mix(a, b, t)            a + t (b - a)
//     mod(x, y)               x - y floor(x / y)
//     fract(x)                x - floor(x)
//     smoothstep(e0, e1, x)   t t (3 - 2 t),  t = clamp((x - e0) / (e1 - e0), 0, 1)
//
// The scenes use no operation whose result Vulkan leaves undefined: no float
// converted to an integer outside its range, no signed remainder, no NaN
// operand of min, max or clamp, no pow of a negative base, sqrt of a negative
// value or normalize of a zero vector. What drivers may still differ in is
// precision: the bounds Vulkan sets the built-ins (sin, pow, sqrt, ...) and
// division, the rounding direction of +, - and *, and denormals.

#ifndef OSTREL_COMMON_GLSL
#define OSTREL_COMMON_GLSL

layout(set = 0, binding = 0) uniform UniformBufferObject {
    uint width;
    uint height;
    float time;
} ubo;

// Set by main before any scene runs; the scenes only read them.
float ST; // sections since time 0, one unit per 16 beats
float PT; // the current scene's progress

// Every caller multiplies a row vector by this matrix: (x, y) * rot(a)
// = (x cos a + y sin a, -x sin a + y cos a).
mat2 rot(float a)
{
    return mat2(cos(a), sin(a), -sin(a), cos(a));
}

// Screen coordinate with the origin at the centre, y up, and one unit per
// screen height in both directions.
vec2 screenUv()
{
    float W = float(ubo.width);
    float H = float(ubo.height);
    vec2 uv = vec2(gl_FragCoord.x / W, gl_FragCoord.y / H) * vec2(1.0, -1.0) + vec2(0.0, 1.0);
    uv = uv - vec2(0.5, 0.5);
    uv = uv / vec2(H / W, 1.0);
    return uv;
}

// The unit vector along v, or (0, 0, 0) where v is zero and has no direction
// (normalize would divide 0 by 0 there). A field's central differences cancel
// exactly on a crest or where they vanish in rounding; the scenes take their
// normals through here, so such a point faces nothing instead of getting a
// normal that is not a number.
vec3 unitOrZero(vec3 v)
{
    return dot(v, v) > 0.0 ? normalize(v) : vec3(0.0, 0.0, 0.0);
}

// Pushes c away from the grey L by k: mix(c, L, -k) = c + k (c - L).
vec3 satPush(vec3 c, float L, float k)
{
    return mix(c, vec3(L, L, L), -k);
}

// Soft knee with gain g, per component.
vec3 toneCurve(vec3 c, float g)
{
    return (c * g) / (vec3(1.0, 1.0, 1.0) + c);
}

#endif
