#version 450
#extension GL_GOOGLE_include_directive : require

// The digit overlay's integer modulo, one sum per pixel. Each row is a family
// of sums the host derives from the pixel's column the same way: around zero,
// just above the most negative int, just below the largest int, and a wide
// spread of multiples.

#include "common.glsl"
#include "scenes/dg.glsl"

layout(location = 0) out vec4 f_color;

void main()
{
    int x = int(gl_FragCoord.x);
    int row = int(gl_FragCoord.y);
    int sum = x - 64;
    if (row == 1) {
        sum = -2147483647 - 1 + x * 7;
    } else if (row == 2) {
        sum = 2147483647 - x * 7;
    } else if (row == 3) {
        sum = (x - 64) * 16777259;
    }
    f_color = vec4(float(dg_imod(sum, 10)), 0.0, 0.0, 1.0);
}
