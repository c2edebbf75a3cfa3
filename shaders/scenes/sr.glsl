// Scene sr: carved corridor scrolling towards a fixed camera under a
// day/night light. Included by shader.frag after ubo, rot and the globals.

float sr_T;
float sr_PT;
vec3 sr_LDIR;
mat2 sr_ROT;
float sr_WHO;
vec3 sr_LCOLOR;
float sr_WH;
vec3 sr_BGCOL;
// Set by sr_mat: the point it shaded had no normal, so the ray has no way on.
bool sr_LOST;

void sr_g()
{
    sr_T = (ubo.time / 120.0) * 123.0;
    sr_PT = sr_T * 3.14159;
    sr_LDIR = normalize(vec3(-2.0 + sin(sr_PT / 4.0) * 0.1, 9.0 + cos(sr_PT / 4.0), -4.0));
    sr_ROT = rot(1.0471966);
    // 1 is full day, -1 full night.
    sr_WHO = sin(sr_PT / 10.0);
    sr_LCOLOR = vec3(36.0, 34.0, 33.2) * max(0.0, (1.0 + sr_WHO) * 0.5);
    // The walls sink into the floor by day and close into a roof by night.
    sr_WH = -4.2 + sr_WHO * 4.2;
    sr_BGCOL = mix(vec3(0.5, 0.6, 0.9), sr_LCOLOR / 10.0, smoothstep(-1.0, 1.0, sr_WHO));
}

float sr_df(vec3 p)
{
    float wall = max(-(max(abs(p.x), abs(p.y)) - 8.0), p.y + sr_WH);

    // Gaps across the corridor, moving with time so it scrolls towards -z.
    vec3 p3 = mod(p + vec3(0.0, 0.0, sr_T), 5.0) - 2.5;
    wall = max(wall, -(abs(p3.z) - 1.0));

    // Ribs at four scales; each pass turns a fresh copy, not the previous one.
    vec3 pw2 = p + vec3(0.0, 0.0, sr_T);
    float s = 16.0;
    for (int i = 0; i < 4; i++) {
        vec3 pw3 = pw2;
        pw3.xy = pw3.xy * sr_ROT;
        pw3 = abs(mod(pw3, 2.0 * s) - s);
        float pat = abs(min(pw3.y, min(pw3.x, pw3.z)) - 0.13 * s) - 0.02 * s;
        wall = min(wall, max(abs(wall) - 0.1 * s, pat));
        s = s * 0.5;
    }
    return wall;
}

float sr_trace(vec3 p, vec3 d, float t, float et)
{
    for (int i = 0; i < 100; i++) {
        float dist = sr_df(p + d * t);
        t = t + dist;
        if (abs(dist) < 0.001 || t > et) {
            break;
        }
    }
    return t;
}

float sr_strace(vec3 p, vec3 d, float t, float et)
{
    float s = 1.0;
    for (int i = 0; i < 100; i++) {
        float dist = sr_df(p + d * t);
        s = min(s, dist / t);
        // Under-stepping keeps the penumbra estimate from skipping thin ribs.
        t = t + dist * 0.9;
        if (dist < 0.0001 || t > et) {
            break;
        }
    }
    return max(0.0, s);
}

// The central difference of the field around p, not yet normalised.
vec3 sr_nd(vec3 p, float s)
{
    return vec3(sr_df(p + vec3(s, 0.0, 0.0)) - sr_df(p - vec3(s, 0.0, 0.0)),
                sr_df(p + vec3(0.0, s, 0.0)) - sr_df(p - vec3(0.0, s, 0.0)),
                sr_df(p + vec3(0.0, 0.0, s)) - sr_df(p - vec3(0.0, 0.0, s)));
}

// The unit normal, or (0, 0, 0) where the central differences cancel exactly
// and the point has none.
vec3 sr_nf(vec3 p, float s)
{
    return unitOrZero(sr_nd(p, s));
}

void sr_mat(vec3 d, vec3 p, out vec3 color, out vec3 refl, out vec3 d1, float s)
{
    sr_LOST = false;
    if (sr_df(p) > 0.1) {
        // Missed: sky, and nothing more to reflect.
        d1 = d;
        refl = vec3(0.0, 0.0, 0.0);
        color = sr_BGCOL * 4.0;
        return;
    }
    // On a crest of the ribs the central differences can cancel exactly: that
    // point has no normal. It then takes no light, no occlusion light and no
    // Fresnel term, and the ray ends there; the tests are written out so that
    // no normal that is not a number reaches a min, max or clamp.
    vec3 n = sr_nf(p, s);
    bool measured = n != vec3(0.0, 0.0, 0.0);
    float WW = sr_WHO * 0.5 + 0.5;
    float empatb = sin(sr_PT + sr_df(p - vec3(14.0, 14.0, 14.0)) * sr_df(p + vec3(4.0, 4.0, 4.0)) * 10.0)
                 * sin(sr_df(p - vec3(3.0, 3.0, 3.0)) * sr_df(p + vec3(2.0, 2.0, 2.0)) * 4.0)
                 * smoothstep(0.1 - (1.0 - WW) * 0.2, 0.11, length(p.xy) * 0.01);
    float epat1 = smoothstep(0.9, 0.95, empatb);
    float epat2 = 1.0 - smoothstep(0.5, 0.9, empatb);
    float h = 0.02;
    // Per-pixel jitter of the bounce gives the glossy grain; left unnormalised on purpose.
    vec3 jitter = fract(fract(fract(p.zxy * 634.0 + p.yzx * 333.0 + gl_FragCoord.xyx * 4.383 - sr_T) * 43.343) * 4.33);
    d1 = normalize(reflect(d, n)) + jitter * h;
    float facing = 0.0;
    float diffuse = 0.0;
    float ao = 0.0;
    if (measured) {
        facing = clamp(1.0 + dot(d, n), 0.0, 1.0);
        diffuse = max(0.0, dot(n, sr_LDIR));
        ao = clamp(sr_trace(p, n, 0.01, 1.0), 0.0, 1.0);
    } else {
        sr_LOST = true;
    }
    refl = vec3(0.9, 0.9, 0.9) * mix(pow(facing, 2.0), 1.0, 0.1);
    vec3 a = vec3(0.1629, 0.15, 0.12);
    float sh = sr_strace(p, sr_LDIR, 0.01, 20.0);
    a = mix(a, vec3(0.45, 0.43, 0.4), epat2);
    vec3 em = vec3(1.0, 0.5, 0.45) * epat1 * 32.0;
    color = sr_LCOLOR * (a * diffuse) * (vec3(1.0, 1.0, 1.0) - refl) * smoothstep(0.0, 0.01, sh)
          + a * ao * (sr_WHO * 0.5 + 0.5) * sr_LCOLOR * 0.05
          + em;
}

vec3 sr_main()
{
    vec2 uv = vec2(gl_FragCoord.x / float(ubo.width), gl_FragCoord.y / float(ubo.height)) * vec2(1.0, -1.0)
            + vec2(0.0, 1.0);
    uv = uv - vec2(0.5, 0.5);
    uv = uv / vec2(float(ubo.height) / float(ubo.width), 1.0);
    sr_g();

    // Fixed camera; the view direction cuts to a new shot every 8 beats.
    vec3 p0 = vec3(0.0, 0.0, -9.0);
    vec3 d0 = normalize(vec3(uv.x, uv.y, 1.0));
    float CT = sr_T / 4.0 - fract(sr_T / 4.0);
    d0.xz = d0.xz * rot(0.5 + sin(CT * 9.0));
    d0.yz = d0.yz * rot(-0.3 + cos(CT * 14.0));
    d0.xy = d0.xy * rot(0.5);

    vec3 c = vec3(0.0, 0.0, 0.0);
    vec3 ca = vec3(1.0, 1.0, 1.0);
    float tt = 0.0;
    for (int i = 0; i < 3; i++) {
        float t0 = sr_trace(p0, d0, 0.01, 10000.0);
        vec3 p1 = p0 + d0 * t0;
        tt = tt + t0;
        vec3 co;
        vec3 refl;
        vec3 d1;
        // Normal offset of about one pixel at the distance travelled.
        sr_mat(d0, p1, co, refl, d1, tt * 1.0 / float(ubo.height));
        c = mix(c, sr_BGCOL, ca - ca / (1.0 + t0 * t0 * 0.001));
        c = c + co * ca;
        ca = ca * refl;
        if (length(ca) < 0.01) {
            break;
        }
        if (sr_LOST && i < 2) {
            // The next bounce would start from a point without a normal.
            return vec3(0.0, 0.0, 0.0);
        }
        p0 = p1;
        d0 = d1;
    }

    float w = dot(c, vec3(0.3, 0.5, 0.2));
    c = max(c, vec3(0.0));
    c = c * 0.5;
    c = max(vec3(0.0), mix(c, vec3(w, w, w), -0.5));
    c = 1.4 * c / (1.0 + c);
    return c;
}
