#version 450
#extension GL_GOOGLE_include_directive : require

// Every scene and the digits, as main runs them, with each operation whose
// result Vulkan may leave undefined checked on its operands. Red is the sum of
// the kinds met at the pixel; every checked operation still returns what it
// returns in the production, so the marches take the same paths.
//
//       1  float converted to an integer outside its range, or a NaN
//       2  a NaN operand of min, max or clamp (smoothstep's clamp included)
//       4  pow of a negative base, or of zero to a power not above zero
//       8  sqrt of a negative value
//      16  normalize of a zero vector
//      32  smoothstep with equal edges
//      64  an infinity or NaN reaching any of these, or sin, cos, floor,
//          length or the colour written

#include "common.glsl"
#include "section_counter.glsl"

uint undefinedKinds = 0u;

// Told by the bits: a driver may assume no float is a NaN or an infinity and
// fold a float comparison that asks.
bool probeNaN(float x) { return (floatBitsToUint(x) & 0x7fffffffu) > 0x7f800000u; }
bool probeFinite(float x) { return (floatBitsToUint(x) & 0x7f800000u) != 0x7f800000u; }
void probeOperand(float x)
{
    if (!probeFinite(x)) {
        undefinedKinds |= 64u;
    }
}
void probeOperand(vec2 x) { probeOperand(x.x); probeOperand(x.y); }
void probeOperand(vec3 x) { probeOperand(x.xy); probeOperand(x.z); }
void probeOrdered(float a, float b)
{
    probeOperand(a);
    probeOperand(b);
    if (probeNaN(a) || probeNaN(b)) {
        undefinedKinds |= 2u;
    }
}

float probeMax(float a, float b) { probeOrdered(a, b); return max(a, b); }
float probeMin(float a, float b) { probeOrdered(a, b); return min(a, b); }
vec2 probeMax(vec2 a, vec2 b) { probeOrdered(a.x, b.x); probeOrdered(a.y, b.y); return max(a, b); }
vec2 probeMin(vec2 a, vec2 b) { probeOrdered(a.x, b.x); probeOrdered(a.y, b.y); return min(a, b); }
vec3 probeMax(vec3 a, vec3 b) { probeMax(a.xy, b.xy); probeOrdered(a.z, b.z); return max(a, b); }
vec3 probeMin(vec3 a, vec3 b) { probeMin(a.xy, b.xy); probeOrdered(a.z, b.z); return min(a, b); }
vec2 probeMax(vec2 a, float b) { return probeMax(a, vec2(b)); }
vec2 probeMin(vec2 a, float b) { return probeMin(a, vec2(b)); }
vec3 probeMax(vec3 a, float b) { return probeMax(a, vec3(b)); }
vec3 probeMin(vec3 a, float b) { return probeMin(a, vec3(b)); }
float probeClamp(float x, float lo, float hi) { probeOrdered(x, lo); probeOrdered(x, hi); return clamp(x, lo, hi); }

float probeSmoothstep(float e0, float e1, float x)
{
    if (e0 == e1) {
        undefinedKinds |= 32u;
    }
    probeOrdered((x - e0) / (e1 - e0), 0.0);
    return smoothstep(e0, e1, x);
}

float probePow(float x, float y)
{
    probeOperand(x);
    probeOperand(y);
    if (x < 0.0 || (x == 0.0 && y <= 0.0)) {
        undefinedKinds |= 4u;
    }
    return pow(x, y);
}
vec3 probePow(vec3 x, vec3 y)
{
    probePow(x.x, y.x);
    probePow(x.y, y.y);
    probePow(x.z, y.z);
    return pow(x, y);
}

float probeSqrt(float x)
{
    probeOperand(x);
    if (x < 0.0) {
        undefinedKinds |= 8u;
    }
    return sqrt(x);
}
vec3 probeSqrt(vec3 x)
{
    probeSqrt(x.x);
    probeSqrt(x.y);
    probeSqrt(x.z);
    return sqrt(x);
}

vec3 probeNormalize(vec3 x)
{
    probeOperand(x);
    if (x == vec3(0.0, 0.0, 0.0)) {
        undefinedKinds |= 16u;
    }
    return normalize(x);
}

int probeInt(float x)
{
    if (!(x >= -2147483648.0 && x < 2147483648.0)) {
        undefinedKinds |= 1u;
    }
    return int(x);
}
int probeInt(uint x) { return int(x); }

float probeSin(float x) { probeOperand(x); return sin(x); }
vec2 probeSin(vec2 x) { probeOperand(x); return sin(x); }
vec3 probeSin(vec3 x) { probeOperand(x); return sin(x); }
float probeCos(float x) { probeOperand(x); return cos(x); }
vec2 probeCos(vec2 x) { probeOperand(x); return cos(x); }
vec3 probeCos(vec3 x) { probeOperand(x); return cos(x); }
float probeFloor(float x) { probeOperand(x); return floor(x); }
float probeLength(vec2 x) { probeOperand(x); return length(x); }
float probeLength(vec3 x) { probeOperand(x); return length(x); }

#define max(a, b) probeMax(a, b)
#define min(a, b) probeMin(a, b)
#define clamp(x, lo, hi) probeClamp(x, lo, hi)
#define smoothstep(e0, e1, x) probeSmoothstep(e0, e1, x)
#define pow(x, y) probePow(x, y)
#define sqrt(x) probeSqrt(x)
#define normalize(x) probeNormalize(x)
#define int(x) probeInt(x)
#define sin(x) probeSin(x)
#define cos(x) probeCos(x)
#define floor(x) probeFloor(x)
#define length(x) probeLength(x)

#include "scenes/fd.glsl"
#include "scenes/dg.glsl"
#include "scenes/rt.glsl"
#include "scenes/br.glsl"
#include "scenes/sr.glsl"
#include "scenes/ch.glsl"
#include "scenes/sg.glsl"
#include "scenes/bt.glsl"

layout(location = 0) out vec4 f_color;

// main's timeline, layers and fades, with the checked operations.
void main()
{
    ST = probeSectionCounter();
    PT = ST;
    vec3 c = vec3(0.0, 0.0, 0.0);
    if (ST < 4.0) {
        PT = ST;
        c = fd_main();
    } else if (ST < 8.0) {
        PT = ST - 4.0;
        c = rt_main();
    } else if (ST < 10.0) {
        PT = ST - 8.0;
        c = br_main();
    } else if (ST < 14.0) {
        PT = ST < 12.0 ? ST - 8.0 : ST - 12.0;
        c = sr_main();
    } else if (ST < 16.0) {
        PT = ST - 12.0;
        c = ch_main();
    } else if (ST < 18.0) {
        PT = ST - 16.0;
        c = sg_main();
    } else if (ST < 22.0) {
        PT = ST - 20.0;
        c = bt_main() * (1.0 - smoothstep(20.0, 22.0, ST));
    }
    if (ST < 2.0 || ST > 20.0) {
        PT = ST < 2.0 ? ST : (28.0 - ST) * 0.25;
        vec3 mask = dg_main();
        if (ST < 2.0) {
            c = c * mask;
        } else if (ST < 22.0) {
            c = c + (vec3(1.0, 1.0, 1.0) - mask);
        } else {
            c = vec3(1.0, 1.0, 1.0) - mask;
            c = mix(c, vec3(0.0, 0.0, 0.0), smoothstep(22.0, 23.0, ST));
        }
    }
    if (ST < 4.0) {
        c = c * smoothstep(0.0, 1.0, ST);
    }
    probeOperand(c);
    f_color = vec4(float(undefinedKinds), 0.0, 0.0, 1.0);
}
