#version 450
#extension GL_GOOGLE_include_directive : require

// The built-ins defined by formula, one case per pixel: row 0 mix, row 1
// fract, row 2 mod, row 3 smoothstep. Each pixel's operands are floats whose
// bits come from integer hashes of its column, so the host derives the very
// same operands. Rows 2 and 3 also give the quotient they divide by, which
// GLSL does not require to be correctly rounded.

layout(location = 0) out vec4 f_color;

// Sign, exponent base + 0..7 and mantissa from a hash of (column, operand).
float operand(uint column, uint which, uint exponentBase)
{
    uint h = (column * 16u + which) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return uintBitsToFloat((h & 0x80000000u) | ((exponentBase + ((h >> 28) & 7u)) << 23) | (h & 0x7fffffu));
}

void main()
{
    uint i = uint(gl_FragCoord.x);
    int row = int(gl_FragCoord.y);
    vec4 c = vec4(0.0, 0.0, 0.0, 1.0);
    if (row == 0) {
        c.x = mix(operand(i, 0u, 124u), operand(i, 1u, 124u), operand(i, 2u, 124u));
    } else if (row == 1) {
        c.x = fract(operand(i, 3u, 129u));
    } else if (row == 2) {
        float x = operand(i, 4u, 129u);
        float y = abs(operand(i, 5u, 125u));
        c.x = mod(x, y);
        c.y = x / y;
    } else {
        float e0 = operand(i, 6u, 126u);
        float e1 = operand(i, 7u, 126u);
        float x = operand(i, 8u, 126u);
        c.x = smoothstep(e0, e1, x);
        c.y = (x - e0) / (e1 - e0);
    }
    f_color = c;
}
