// Scene sg: a randomly subdivided cube of spheres inside a turning frame of
// square rings, orbited by the camera; the subdivision is re-rolled every 8 beats.

float sg_T;
float sg_PT;
mat2 sg_ROT;
vec3 sg_LDIR;
vec3 sg_LCOL;

void sg_g()
{
    // A quarter of the usual scene time: one unit per 8 beats.
    sg_T = ((ubo.time / 120.0) * 123.0) / 4.0;
    sg_PT = 3.14159 * sg_T;
    sg_ROT = rot(sg_PT / 4.0);
    sg_LDIR = vec3(0.33333334, 0.6666667, -0.6666667);
    sg_LCOL = vec3(12.0, 10.5, 9.0);
}

float sg_box(vec3 p)
{
    return max(max(abs(p.x), abs(p.y)), abs(p.z));
}

float sg_df(vec3 p)
{
    // 64 is a multiple of every cell size, so the shift keeps the grid on the cube's faces.
    vec3 p2 = p + vec3(64.0, 64.0, 64.0);
    float s = 0.5;
    float b = 100.0;
    // The hash's argument lies near 3.5e5, where one float step is about 0.03,
    // so its last bits decide which cells split.
    float h;
    for (int i = 0; i < 4; i++) {
        vec3 rp2 = mod(p2, 2.0 * s) - s;
        vec3 id = p2 - rp2;
        h = fract((id.x * 1.76 + id.y * 34.34 + id.z * 125.132) * 34.343 + floor(sg_T) / 3.0);
        b = length(rp2) - s * 0.9;
        s = s * 0.5;
        // A low hash keeps this cell's sphere; otherwise split into eight.
        if (h < 0.2) {
            break;
        }
    }
    float ball = max(b, sg_box(p) - 0.99) * 0.9;

    vec3 p3 = p;
    p3.xy = p3.xy * sg_ROT;
    p3.xz = p3.xz * sg_ROT;
    float wall = abs(min(2.0 - abs(p3.y), 2.0 - abs(p3.x))) - 0.1;
    wall = max(wall, abs(abs(abs(p3.z) - 1.0) - 0.2) - 0.1);
    return min(wall, ball);
}

// Shading class: -1 for frame or floor, else the hash of the sphere's cell.
// Uses slightly fuller shapes than sg_df so surface points classify reliably.
float sg_dfh(vec3 p)
{
    vec3 p2 = p + vec3(64.0, 64.0, 64.0);
    float s = 0.5;
    float b = 100.0;
    // The same hash as sg_df's, computed the same way.
    float h = 0.0;
    for (int i = 0; i < 4; i++) {
        vec3 rp2 = mod(p2, 2.0 * s) - s;
        vec3 id = p2 - rp2;
        h = fract((id.x * 1.76 + id.y * 34.34 + id.z * 125.132) * 34.343 + floor(sg_T) / 3.0);
        b = length(rp2) - s;
        s = s * 0.5;
        if (h < 0.2) {
            break;
        }
    }
    float ball = max(b, sg_box(p) - 1.0);

    vec3 p3 = p;
    p3.xy = p3.xy * sg_ROT;
    p3.xz = p3.xz * sg_ROT;
    float wall = abs(min(2.0 - abs(p3.y), 2.0 - abs(p3.x))) - 0.1;
    wall = max(wall, abs(abs(p3.z) - 1.0) - 0.2);
    float flr = p.y + 1.0;
    if (wall < ball || flr < ball) {
        return -1.0;
    }
    return h;
}

vec3 sg_nf(vec3 p, float s)
{
    return unitOrZero(vec3(sg_df(p + vec3(s, 0.0, 0.0)) - sg_df(p - vec3(s, 0.0, 0.0)),
                           sg_df(p + vec3(0.0, s, 0.0)) - sg_df(p - vec3(0.0, s, 0.0)),
                           sg_df(p + vec3(0.0, 0.0, s)) - sg_df(p - vec3(0.0, 0.0, s))));
}

// Half steps: the scaled, cut spheres are not an exact distance bound.
float sg_trace(vec3 p, vec3 d, float st, float et)
{
    float t = st;
    for (int i = 0; i < 100; i++) {
        float dist = sg_df(p + d * t);
        t = t + dist * 0.5;
        if (dist > et || abs(dist) < 0.0001) {
            break;
        }
    }
    return t;
}

float sg_strace(vec3 p, vec3 d, float st, float et)
{
    float t = st;
    float s = 1.0;
    for (int i = 0; i < 100; i++) {
        float dist = sg_df(p + d * t);
        s = min(s, dist / t);
        t = t + dist / 2.0;
        if (dist > et || dist < 0.001) {
            break;
        }
    }
    return s;
}

void sg_mat(vec3 d, vec3 p, out vec3 c, out vec3 w, out vec3 d1)
{
    if (sg_df(p) > 0.1) {
        // Missed: sky, and the bounce chain ends.
        c = vec3(1.0, 1.2, 1.8);
        w = vec3(0.0, 0.0, 0.0);
        d1 = d;
        return;
    }
    vec3 n = sg_nf(p, 0.001);
    float fres = 1.0 + dot(d, n);
    float diffuse = max(0.0, dot(n, sg_LDIR));
    float sh = sg_strace(p, sg_LDIR, 0.01, 10.0);
    // The classes (glow, tint) and the jitter hang on the last bits of these.
    float h = fract(sg_dfh(p) * 343.4343);
    float h2 = fract(h * 4.3143);
    float h3 = h2;
    vec3 a = mix(vec3(1.0, 0.1, 0.1), vec3(0.5, 0.5, 0.5), h);
    // Rougher spheres scatter the bounce more; left unnormalised on purpose.
    vec3 jitter = fract(fract(p.yzx * 43.3143) + fract(p * 9343.334 + sg_T) * 435.3234);
    d1 = normalize(reflect(d, n)) + jitter * h2 * 0.2;
    sh = min(1.0, sh * 4.0);
    c = a * diffuse * sg_LCOL * sh * h;
    w = vec3(fres * fres * 0.95 + 0.05);
    if (h3 > 0.1 && h3 < 0.16) {
        c = c + vec3(9.0, 2.0, 0.0);
    }
    if (h3 < 0.1) {
        w = w * a;
    }
}

vec3 sg_main()
{
    sg_g();
    vec2 uv = vec2(gl_FragCoord.x / float(ubo.width), gl_FragCoord.y / float(ubo.height)) * vec2(1.0, -1.0)
            + vec2(0.0, 1.0);
    uv = uv - vec2(0.5, 0.5);
    uv = uv / vec2(float(ubo.height) / float(ubo.width), 1.0);

    // Orbit offsets: eased moves with hard cuts, q2 half a unit behind q1.
    float q1 = smoothstep(0.5, 0.55, fract(PT + 0.25)) - (1.0 - smoothstep(0.95, 1.0, fract(PT)));
    float q2 = smoothstep(0.5, 0.55, fract(PT + 0.75)) - (1.0 - smoothstep(0.95, 1.0, fract(PT + 0.5)));

    // Framing and lens change with each 8-beat step.
    float ft = PT - mod(PT, 0.5);
    vec2 tilt = vec2(cos(ft * 19.0), sin(ft * 14.0)) * sin(ft * 17.0) * 0.25;

    vec3 p0 = vec3(0.0, 0.0, -6.0);
    uv = uv + tilt;
    vec3 d0 = normalize(vec3(uv.x, uv.y, 2.5 + cos(ft * 42.0) * 0.5));

    p0.xz = p0.xz * rot(sg_T - q1);
    d0.xz = d0.xz * rot(sg_T - q1);
    p0.yz = p0.yz * rot(sg_T - q2);
    d0.yz = d0.yz * rot(sg_T - q2);

    vec3 c = vec3(0.0, 0.0, 0.0);
    vec3 wc = vec3(1.0, 1.0, 1.0);
    // Always four bounces; after a miss the weight is zero and adds nothing.
    for (int i = 0; i < 4; i++) {
        float t = sg_trace(p0, d0, 0.1, 10000.0);
        vec3 p1 = p0 + d0 * t;
        vec3 c1;
        vec3 w1;
        vec3 d1;
        sg_mat(d0, p1, c1, w1, d1);
        c = c + max(vec3(0.0, 0.0, 0.0), c1 * wc);
        wc = wc * w1;
        p0 = p1;
        d0 = d1;
    }

    float w = dot(c, vec3(0.3, 0.5, 0.2));
    c = mix(c, vec3(w, w, w), -0.5);
    c = 1.5 * c / (1.0 + c);
    return c;
}
