#version 450
#extension GL_GOOGLE_include_directive : require

// The closing tunnel alone, with the progress value main gives it.
// The host composes such layers as the timeline says and compares the result
// with the production's own picture at the same time.

#include "common.glsl"
#include "scenes/bt.glsl"
#include "section_counter.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    ST = probeSectionCounter();
    PT = ST - 20.0;
    f_color = vec4(bt_main(), 1.0);
}
