// Digit overlay dg: a grey mask of scrolling seven-segment counters, 1 on the
// background and about 0 on lit segments. main multiplies it over the opening
// scene and shows its inverse at the close.

float dg_T;
mat2 dg_R45;
float dg_Z;

// Bit k lights segment k: top, upper right, lower right, bottom, lower left,
// upper left, middle. Index v shows the glyph (v + 1) mod 10.
const int dg_SEGMENTS[10] = int[10](6, 91, 79, 102, 109, 125, 7, 255, 239, 191);

void dg_g()
{
    dg_T = (ubo.time / 120.0) * 123.0;
    dg_R45 = rot(0.7853975);
    dg_Z = 2.0 - PT;
}

// The digit sums can go negative and must still land in 0..9, so the result
// takes the divisor's sign. Vulkan leaves the signed remainders undefined for
// negative operands, so this works on magnitudes: the unsigned remainder of
// |a| by |b|, turned round for a negative a and shifted for a negative b. The
// magnitudes are taken in uint, where |INT_MIN| = 2^31 still fits.
int dg_imod(int a, int b)
{
    uint ua = a < 0 ? 0u - uint(a) : uint(a);
    uint ub = b < 0 ? 0u - uint(b) : uint(b);
    uint r = ua % ub;
    if (a < 0 && r != 0u) {
        r = ub - r;
    }
    if (b < 0 && r != 0u) {
        r = r - ub;
    }
    return int(r);
}

// x converted to an int, held inside the int range first: converting a float
// outside it leaves the int undefined, and a long row's number passes 2^31
// within its first digits. Those digits may show anything, so the end of the
// range will do; every value already inside converts as it did.
int dg_toInt(float x)
{
    return int(clamp(x, -2147483648.0, 2147483520.0));
}

// Distance to the square [-r, r]^2, plus r.
float dg_rbox(vec2 p, float r)
{
    return length(p - max(min(p, r), -r)) + r;
}

float dg_ssd(vec2 p, float s, int i, float sd)
{
    vec2 pt = p + vec2(0.0, -0.3);
    vec2 pb = p + vec2(0.0, 0.3);
    float top = abs(dg_rbox(pt, 0.1) - 0.3) - 0.072;
    float bot = abs(dg_rbox(pb, 0.1) - 0.3) - 0.072;

    // Turned by an eighth so the signs tell which side of each diagonal we are on.
    vec2 ptx = pt * dg_R45;
    vec2 pbx = pb * dg_R45;
    float txx = abs(min(abs(ptx.x), abs(ptx.y))) - sd;
    float bxx = abs(min(abs(pbx.x), abs(pbx.y))) - sd;

    float s0 = max(top, max(-ptx.x, -ptx.y));
    float s1 = max(top, max(-ptx.x, ptx.y));
    float s2 = max(bot, max(-pbx.x, pbx.y));
    float s3 = max(bot, max(pbx.x, pbx.y));
    float s4 = max(bot, max(pbx.x, -pbx.y));
    float s5 = max(top, max(ptx.x, -ptx.y));
    float s6 = min(max(top, max(ptx.x, ptx.y)), max(bot, max(-pbx.x, -pbx.y)));

    int v = dg_SEGMENTS[i];
    float d = 1.0;
    if ((v & 1) != 0) {
        d = min(d, s0);
    }
    if ((v & 2) != 0) {
        d = min(d, s1);
    }
    if ((v & 4) != 0) {
        d = min(d, s2);
    }
    if ((v & 8) != 0) {
        d = min(d, s3);
    }
    if ((v & 16) != 0) {
        d = min(d, s4);
    }
    if ((v & 32) != 0) {
        d = min(d, s5);
    }
    if ((v & 64) != 0) {
        d = min(d, s6);
    }
    d = max(-bxx, max(-txx, d));
    return smoothstep(-s, s, d);
}

vec3 dg_main()
{
    dg_g();
    vec2 uv = screenUv();
    // A slight lens bulge.
    uv = uv * (1.0 + length(uv) * 0.1);
    vec3 c = vec3(1.0, 1.0, 1.0);

    // Which row and digit a pixel falls in, and each row's length and number,
    // come from the last bits of these values.
    float ha = fract(42.53 * (uv.x * uv.x + uv.y * uv.y)
                     + 43.47 * fract(dg_T + (gl_FragCoord.x * 4.234 + gl_FragCoord.y * 43.742)));
    // The per-pixel jitter gives the digit edges their grain.
    float s = 100.0 * dg_Z + 0.1 * fract(sin(ha) * 473.415);

    for (int i = 0; i < 20; i++) {
        vec2 p = uv * s + vec2(1.39, -0.67);

        // Blocks of 10 units; pass i puts its digit at 4.5 - i in each block,
        // so the low digits come first from the right.
        float rx = mod(p.x, 10.0);
        float rowid = p.x - rx;
        p.x = rx + (float(i) - 4.5);

        p.y = p.y + (10.0 + dg_T);
        float my = fract(p.y / 2.0) * 2.0 - 1.0;
        float id = (p.y - my) - rowid * 13.0;
        // Every row gets its own length, at least three digits.
        float rowLength = fract(id * 34.34) * 20.0 + 2.0;
        if (float(i) > rowLength) {
            break;
        }
        p.y = my;

        float tt = (floor(dg_T * 10.0) * 0.1) * pow(10.0, fract(id * 3.344) * 10.0);
        float sd = max(sin(dg_T * 3.1459 + id + float(i)) * 0.25 + sin(id + dg_T) - 1.0, 0.01);
        int v = dg_imod(dg_toInt(float(i * i) * id) + dg_toInt(floor(tt / pow(10.0, float(i)))), 10);
        // Edge softness of one pixel in glyph units.
        c = c * dg_ssd(p, (1.0 / float(ubo.height)) * s, v, sd);
    }
    return c;
}
