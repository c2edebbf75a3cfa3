// Every scene under one rule for NaN in min, max and clamp (smoothstep's
// clamp included), chosen by the including program: NAN_WINS 1 makes a NaN
// operand the result, 0 makes the other operand the result. GLSL leaves
// both open, so a picture that differs between the two lets a NaN decide
// what a driver shows. Each section runs its scene with the progress value
// main gives it; the fades and overlays add nothing to this question.

#include "common.glsl"
#include "section_counter.glsl"

#if NAN_WINS
#define NAN_ORDER_PICK(a, b) ((a) + (b))
#else
#define NAN_ORDER_PICK(a, b) ((a) != (a) ? (b) : (a))
#endif

float nanOrderMax(float a, float b) { return (a != a || b != b) ? NAN_ORDER_PICK(a, b) : max(a, b); }
float nanOrderMin(float a, float b) { return (a != a || b != b) ? NAN_ORDER_PICK(a, b) : min(a, b); }
vec2 nanOrderMax(vec2 a, vec2 b) { return vec2(nanOrderMax(a.x, b.x), nanOrderMax(a.y, b.y)); }
vec2 nanOrderMin(vec2 a, vec2 b) { return vec2(nanOrderMin(a.x, b.x), nanOrderMin(a.y, b.y)); }
vec3 nanOrderMax(vec3 a, vec3 b) { return vec3(nanOrderMax(a.xy, b.xy), nanOrderMax(a.z, b.z)); }
vec3 nanOrderMin(vec3 a, vec3 b) { return vec3(nanOrderMin(a.xy, b.xy), nanOrderMin(a.z, b.z)); }
vec2 nanOrderMax(vec2 a, float b) { return nanOrderMax(a, vec2(b)); }
vec2 nanOrderMin(vec2 a, float b) { return nanOrderMin(a, vec2(b)); }
vec3 nanOrderMax(vec3 a, float b) { return nanOrderMax(a, vec3(b)); }
vec3 nanOrderMin(vec3 a, float b) { return nanOrderMin(a, vec3(b)); }
float nanOrderClamp(float x, float lo, float hi) { return nanOrderMin(nanOrderMax(x, lo), hi); }
vec3 nanOrderClamp(vec3 x, float lo, float hi) { return nanOrderMin(nanOrderMax(x, lo), hi); }
float nanOrderSmoothstep(float e0, float e1, float x)
{
    float t = nanOrderClamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

#define max(a, b) nanOrderMax(a, b)
#define min(a, b) nanOrderMin(a, b)
#define clamp(x, lo, hi) nanOrderClamp(x, lo, hi)
#define smoothstep(e0, e1, x) nanOrderSmoothstep(e0, e1, x)

#include "scenes/fd.glsl"
#include "scenes/dg.glsl"
#include "scenes/rt.glsl"
#include "scenes/br.glsl"
#include "scenes/sr.glsl"
#include "scenes/ch.glsl"
#include "scenes/sg.glsl"
#include "scenes/bt.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    ST = probeSectionCounter();
    vec3 c = vec3(0.0, 0.0, 0.0);
    if (ST < 2.0) {
        PT = ST;
        c = fd_main() * dg_main();
    } else if (ST < 4.0) {
        PT = ST;
        c = fd_main();
    } else if (ST < 8.0) {
        PT = ST - 4.0;
        c = rt_main();
    } else if (ST < 10.0) {
        PT = ST - 8.0;
        c = br_main();
    } else if (ST < 12.0) {
        PT = ST - 8.0;
        c = sr_main();
    } else if (ST < 14.0) {
        PT = ST - 12.0;
        c = sr_main();
    } else if (ST < 16.0) {
        PT = ST - 12.0;
        c = ch_main();
    } else if (ST < 18.0) {
        PT = ST - 16.0;
        c = sg_main();
    } else if (ST < 22.0) {
        PT = ST - 20.0;
        c = bt_main();
    } else {
        PT = (28.0 - ST) * 0.25;
        c = dg_main();
    }
    f_color = vec4(c, 1.0);
}
