#version 450
#extension GL_GOOGLE_include_directive : require

// The digit mask alone, with the progress value main gives it over the opening.
// The host composes such layers as the timeline says and compares the result
// with the production's own picture at the same time.

#include "common.glsl"
#include "scenes/dg.glsl"
#include "section_counter.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    ST = probeSectionCounter();
    PT = ST;
    f_color = vec4(dg_main(), 1.0);
}
