#version 450
#extension GL_GOOGLE_include_directive : require

// The seven-segment glyph of every table index, sampled at the middle of each
// segment. Column k < 7 is segment k (top, upper right, lower right, bottom,
// lower left, upper left, middle); column 7 is the hole of the upper ring,
// which no glyph lights. Rows 0 to 9 are the indices with the narrowest gaps,
// rows 10 to 19 the same indices with the widest. The mask is about 0 on a lit
// segment and 1 elsewhere.

#include "common.glsl"
#include "scenes/dg.glsl"

layout(location = 0) out vec4 f_color;

const vec2 probePoints[8] = vec2[8](vec2(0.0, 0.6), vec2(0.3, 0.3), vec2(0.3, -0.3), vec2(0.0, -0.6),
                                    vec2(-0.3, -0.3), vec2(-0.3, 0.3), vec2(0.0, 0.0), vec2(0.0, 0.3));

void main()
{
    PT = 0.0;
    dg_g();
    int column = int(gl_FragCoord.x);
    int row = int(gl_FragCoord.y);
    float gap = row < 10 ? 0.01 : 0.25;
    f_color = vec4(dg_ssd(probePoints[column], 0.02, row % 10, gap), 0.0, 0.0, 1.0);
}
