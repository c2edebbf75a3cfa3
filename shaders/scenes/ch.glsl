// Scene ch: endless grid of spinning sphere ornaments standing in stepped,
// rippling hollows, seen from a camera that hops from cell to cell.

float ch_T;
float ch_PT;
float ch_O2;
vec3 ch_LDIR;
mat2 ch_GROT;
mat2 ch_GR2;
vec3 ch_LIGHT;
vec3 ch_IND;

void ch_gl()
{
    ch_T = (ubo.time / 120.0) * 123.0;
    ch_PT = ch_T * 3.14159;
    ch_O2 = cos(ch_PT / 3.0);
    ch_LDIR = vec3(0.33333334, 0.6666667, -0.6666667);
    ch_GROT = rot(ch_T / 4.0);
    ch_GR2 = rot(ch_PT / 4.0);
    ch_LIGHT = vec3(2.7, 2.4, 2.1);
    ch_IND = vec3(0.9, 0.9, 0.9);
}

float ch_dfball(vec3 p);

float ch_df(vec3 p)
{
    float flr = p.y + 1.0;
    float ball = ch_dfball(p);

    // Stepped hollow around each ornament.
    flr = min(flr, max(flr - 0.1, 1.0 - ball));
    flr = min(flr, max(flr - 0.2, 2.0 - ball));
    // Ripples running outwards, fading out one unit from the ornament.
    return min(flr + sin(ball * 16.0 + ch_T * (-10.0)) * 0.05 * (1.0 - smoothstep(0.0, 1.0, ball)), ball);
}

// The ornament alone: the field above is built on it, and shading tells
// ornament hits from floor hits with it.
float ch_dfball(vec3 p)
{
    vec3 op = p;
    p.xz = mod(p.xz + 4.0, 8.0) - 4.0;
    vec3 id = op - p;
    float h = fract(id.x * 3.33 + id.z * 51.53);

    vec3 bp = p;
    float ball = length(bp) - 1.0;
    // Far from the cell centre the plain sphere is a good enough bound;
    // skip the folds there.
    if (ball < 8.0) {
        bp.y = bp.y + sin(h * 3.0 + ch_PT / 4.0);
        bp.xy = bp.xy * ch_GROT;
        bp.yz = bp.yz * ch_GROT;
        bp.xz = bp.xz * rot(h * 43.43);
        bp = abs(bp) - vec3(0.5, 0.5, 0.5);
        bp.xy = bp.xy * ch_GROT;
        bp = abs(bp) - vec3(0.25, 0.25, 0.25);
        bp.xy = bp.xy * ch_GR2;
        ball = length(abs(bp) - vec3(0.125, 0.125, 0.125) + ch_O2 * 0.011) - 0.02 - fract(h * 43.334) * 0.1;
    }
    return ball;
}

vec3 ch_nf(vec3 p, float s)
{
    return unitOrZero(vec3(ch_df(p + vec3(s, 0.0, 0.0)) - ch_df(p - vec3(s, 0.0, 0.0)),
                           ch_df(p + vec3(0.0, s, 0.0)) - ch_df(p - vec3(0.0, s, 0.0)),
                           ch_df(p + vec3(0.0, 0.0, s)) - ch_df(p - vec3(0.0, 0.0, s))));
}

// No hit test: every ray runs its full budget unless it leaves [0.001, et]
// or stops moving, so s doubles as occlusion and soft shadow.
void ch_trace(vec3 p, vec3 d, float st, float et, out float t, out float s, float ts)
{
    t = st;
    s = 1.0;
    for (int i = 0; i < 100; i++) {
        float dist = ch_df(p + d * t) * ts;
        s = min(s, dist / t / ts);
        float last = t;
        t = t + dist;
        if (t < 0.001) {
            return;
        }
        if (t > et) {
            t = et;
            return;
        }
        // A step too small to move t: every later pass would repeat this
        // one exactly, so the budget's end holds nothing new.
        if (t == last) {
            return;
        }
    }
}

void ch_mat(vec3 d, vec3 p, out vec3 c, out vec3 r, out float refl)
{
    if (ch_df(p) > 1.0) {
        // Missed: pass the ray on unchanged so the background shows through.
        r = d;
        c = vec3(0.0, 0.0, 0.0);
        refl = 1.0;
        return;
    }
    vec3 n = ch_nf(p, 0.001);
    float t;
    float s;
    ch_trace(p, n, 0.01, 1.0, t, s, 0.5);
    float ao = smoothstep(-1.0, 1.0, s);
    ch_trace(p, ch_LDIR, 0.01, 10.0, t, s, 0.5);
    float sh = s;

    vec3 a = vec3(0.9, 0.9, 0.9);
    if (ch_dfball(p) <= 1.02) {
        a = vec3(0.15, 0.11, 0.11);
        // Ornament colour is picked per cell.
        vec3 mp = vec3(0.0);
        vec3 id = vec3(0.0);
        mp.xz = mod(p.xz + 4.0, 8.0) - 4.0;
        id.xz = p.xz - mp.xz;
        float ah = fract(id.x * 0.179 + id.z * 0.9134);
        if (ah < 0.66) {
            a = vec3(0.8, 0.7, 0.65);
        }
        if (ah < 0.33) {
            a = vec3(0.8, 0.5, 0.55);
        }
    }

    vec3 z3h = fract(p.yzx * 44.3439 + p.zxy * (-34.1345));
    vec3 z3 = fract(pow(z3h * 43.331, vec3(4.0, 4.0, 4.0))) - vec3(0.5, 0.5, 0.5);
    r = normalize(reflect(d, n) + z3 * 0.1);
    float w = 64.0;
    float spec = pow(max(0.0, dot(r, ch_LDIR)), w) * w;
    // Unclamped above on purpose: back-facing hits push the blend past the
    // reflection. Below 0 only rounding takes it, on a head-on hit, and pow of
    // a negative base is undefined.
    refl = pow(max(1.0 + dot(d, n), 0.0), 4.0) + 0.01;
    c = ch_LIGHT * a * smoothstep(0.0, 0.9, sh)
      + a * ch_LIGHT * ch_IND * ao * 0.1
      + spec * smoothstep(0.0, 0.9, sh) * refl * ch_LIGHT;
}

vec3 ch_bgf(vec3 d)
{
    return vec3(1.8, 1.8, 1.8);
}

vec3 ch_main()
{
    vec2 uv = vec2(gl_FragCoord.x / float(ubo.width), gl_FragCoord.y / float(ubo.height)) * vec2(1.0, -1.0)
            + vec2(0.0, 1.0);
    uv = uv - vec2(0.5, 0.5);
    uv = uv / vec2(float(ubo.height) / float(ubo.width), 1.0);
    ch_gl();

    // Hop one cell along x each time unit, and one along z every four.
    float p0x = ch_T;
    float p0xs = floor(p0x) + smoothstep(0.5, 0.7, fract(p0x));
    float p0ys = floor(p0x / 4.0) + smoothstep(0.5, 0.55, fract(p0x / 4.0));
    vec3 p0 = vec3(p0xs * 8.0 + 14.0, 4.0, -4.0 + p0ys * 8.0);

    // Slight barrel lens.
    float luv = length(uv);
    vec3 d0 = normalize(vec3(uv.x, uv.y, 1.0 - 0.15 * (luv * luv * luv)));
    d0.xz = d0.xz * rot(0.33);
    d0.xy = d0.xy * rot(0.1);
    d0.yz = d0.yz * rot(-0.73);

    float t0;
    float s;
    ch_trace(p0, d0, 0.001, 1000.0, t0, s, 1.0);
    vec3 p1 = p0 + d0 * t0;
    vec3 c1;
    vec3 d1;
    float r1;
    ch_mat(d0, p1, c1, d1, r1);

    float t1;
    ch_trace(p1, d1, 0.01, 1000.0, t1, s, 1.0);
    vec3 p2 = p1 + d1 * t1;
    vec3 c2;
    vec3 d2;
    float r2;
    ch_mat(d1, p2, c2, d2, r2);

    vec3 c = mix(c1, c2, r1);
    c = mix(c, ch_bgf(d2), r1 * r2);

    float white = dot(c, vec3(0.3, 0.5, 0.2));
    c = mix(c, vec3(white, white, white), -1.5);
    c = c + 0.04;
    c = c * 2.0;
    c = max(c, vec3(0.0));
    c = 1.2 * c / (1.0 + c);
    c = c * c;
    return c;
}
