#version 450
#extension GL_GOOGLE_include_directive : require

// One full-screen program for the whole production: pick the section's
// scene from the music time, fade, and lay the digits over where they belong.

#include "common.glsl"

// Declared to match the vertex stage; the picture never depends on it.
layout(location = 0) in vec3 v_color;
layout(location = 0) out vec4 f_color;

#include "scenes/fd.glsl"
#include "scenes/dg.glsl"
#include "scenes/rt.glsl"
#include "scenes/br.glsl"
#include "scenes/sr.glsl"
#include "scenes/ch.glsl"
#include "scenes/sg.glsl"
#include "scenes/bt.glsl"

void main()
{
    ST = 0.0;
    PT = 0.0;
    // 16 beats per section at 123 bpm; MT counts 8-beat units.
    float MT = ((ubo.time / 120.0) * 123.0) / 4.0;
    ST = MT / 2.0;
    PT = ST;
    vec3 c = vec3(0.0, 0.0, 0.0);

    // ST is the same for every pixel of a frame, so the branch is uniform.
    // Anything failing every test (NaN included) takes the closing branch.
    if (ST < 2.0) {
        // Dark digits over the floor, fading in over the first section.
        c = fd_main() * dg_main() * smoothstep(0.0, 1.0, ST);
    } else if (ST < 4.0) {
        c = fd_main() * smoothstep(0.0, 1.0, ST);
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
        c = bt_main() * (1.0 - smoothstep(20.0, 22.0, ST));
        if (ST > 20.0) {
            // Light digits over the fading tunnel; bt_main has already run
            // with its own PT.
            PT = (28.0 - ST) * 0.25;
            c = c + (vec3(1.0, 1.0, 1.0) - dg_main());
        }
    } else {
        PT = (28.0 - ST) * 0.25;
        c = vec3(1.0, 1.0, 1.0) - dg_main();
        c = mix(c, vec3(0.0, 0.0, 0.0), smoothstep(22.0, 23.0, ST));
    }

    f_color = vec4(c, 1.0);
}
