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

// The scenes main can call, one value per scene function.
const int SCENE_NONE = 0;
const int SCENE_FD = 1;
const int SCENE_RT = 2;
const int SCENE_BR = 3;
const int SCENE_SR = 4;
const int SCENE_CH = 5;
const int SCENE_SG = 6;
const int SCENE_BT = 7;

// How the digit mask joins the colour.
const int DIGITS_NONE = 0;
const int DIGITS_DARK = 1;  // multiplied over the scene
const int DIGITS_LIGHT = 2; // inverted and added to the scene
const int DIGITS_ALONE = 3; // inverted, with nothing beneath

void main()
{
    ST = 0.0;
    PT = 0.0;
    // 16 beats per section at 123 bpm; MT counts 8-beat units.
    float MT = ((ubo.time / 120.0) * 123.0) / 4.0;
    ST = MT / 2.0;
    PT = ST;
    vec3 c = vec3(0.0, 0.0, 0.0);

    // First decide what this section shows, then call each scene function
    // from one place only: a driver that runs both sides of every branch
    // under lane masks then pays for each scene once, not once per call
    // site. ST is the same for every pixel of a frame, so every branch is
    // uniform. Anything failing every test (NaN included) takes the closing
    // row.
    int scene = SCENE_NONE;
    int digits = DIGITS_NONE;
    if (ST < 2.0) {
        // Dark digits over the floor, fading in over the first section.
        scene = SCENE_FD;
        digits = DIGITS_DARK;
    } else if (ST < 4.0) {
        scene = SCENE_FD;
    } else if (ST < 8.0) {
        scene = SCENE_RT;
    } else if (ST < 10.0) {
        scene = SCENE_BR;
    } else if (ST < 14.0) {
        scene = SCENE_SR;
    } else if (ST < 16.0) {
        scene = SCENE_CH;
    } else if (ST < 18.0) {
        scene = SCENE_SG;
    } else if (ST < 22.0) {
        scene = SCENE_BT;
        if (ST > 20.0) {
            // Light digits over the fading tunnel.
            digits = DIGITS_LIGHT;
        }
    } else {
        digits = DIGITS_ALONE;
    }

    // Each scene's PT is set right beside its call, as the same expression
    // of ST in every section the scene plays: the compiler then folds it into
    // the scene's arithmetic exactly as it would for a call of its own.
    if (scene == SCENE_FD) {
        PT = ST;
        c = fd_main();
    } else if (scene == SCENE_RT) {
        PT = ST - 4.0;
        c = rt_main();
    } else if (scene == SCENE_BR) {
        PT = ST - 8.0;
        c = br_main();
    } else if (scene == SCENE_SR) {
        // The corridor runs on its own clock and never reads PT.
        PT = ST < 12.0 ? ST - 8.0 : ST - 12.0;
        c = sr_main();
    } else if (scene == SCENE_CH) {
        PT = ST - 12.0;
        c = ch_main();
    } else if (scene == SCENE_SG) {
        PT = ST - 16.0;
        c = sg_main();
    } else if (scene == SCENE_BT) {
        PT = ST - 20.0;
        // The tunnel fades out before the light digits join it.
        c = bt_main() * (1.0 - smoothstep(20.0, 22.0, ST));
    }

    if (digits != DIGITS_NONE) {
        PT = digits == DIGITS_DARK ? ST : (28.0 - ST) * 0.25;
        vec3 mask = dg_main();
        if (digits == DIGITS_DARK) {
            c = c * mask;
        } else if (digits == DIGITS_LIGHT) {
            c = c + (vec3(1.0, 1.0, 1.0) - mask);
        } else {
            c = vec3(1.0, 1.0, 1.0) - mask;
            c = mix(c, vec3(0.0, 0.0, 0.0), smoothstep(22.0, 23.0, ST));
        }
    }

    // The opening scene, digits and all, fades in over the first section.
    if (scene == SCENE_FD) {
        c = c * smoothstep(0.0, 1.0, ST);
    }

    f_color = vec4(c, 1.0);
}
