#version 450
#extension GL_GOOGLE_include_directive : require

// The ripples of the ornament grid's floor fade out with the distance to the
// ornament through a falling ramp. Each pixel samples one point of a vertical
// slice through the ornament of the cell at the origin and writes what the host
// needs to recover that ramp's value: the ornament's distance, the whole field,
// the terraced floor without ripples, and the ripple's sine.

#include "common.glsl"
#include "scenes/ch.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    ch_gl();
    vec3 p = vec3(-2.4 + 4.8 * gl_FragCoord.x / float(ubo.width), -1.6 + 2.0 * gl_FragCoord.y / float(ubo.height),
                  0.35);
    float ball = ch_dfball(p);
    float flr = p.y + 1.0;
    flr = min(flr, max(flr - 0.1, 1.0 - ball));
    flr = min(flr, max(flr - 0.2, 2.0 - ball));
    f_color = vec4(ball, ch_df(p), flr, sin(ball * 16.0 + ch_T * (-10.0)));
}
