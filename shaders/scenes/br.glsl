// Scene br: a grid of tiles, each with a tumbling fractal cluster of spheres
// that sinks and opens the floor around it; warm side light, lens blur and
// an orbit that jumps on a rhythm of 4 and 10 beats.

float br_T;
float br_FT;
mat2 br_GROT;
vec2 br_TILT;
vec3 br_H;

void br_globals()
{
    br_T = (ubo.time / 120.0) * 123.0;
    // Constant between multiples of 2 and of 5, jumping by 2 and by 5 there.
    br_FT = ((br_T - mod(br_T, 2.0)) + br_T) - mod(br_T, 5.0);
    br_GROT = rot(br_T / 4.0 + sin(br_T) / 2.0);
    br_TILT = sin(vec2(br_FT * 6.0, br_FT * 8.0 + 1.7)) * vec2(0.2, 0.05);
    br_H = vec3(sin(br_T), sin(br_FT), cos(br_T / 4.0));
}

float br_df(vec3 p)
{
    // Tiles 8 units wide in x and z.
    p.xz = mod(p.xz + vec2(4.0, 4.0), vec2(8.0, 8.0)) - vec2(4.0, 4.0);

    // A sphere, then fold into the positive octant and hang a half-size one
    // off it, six sizes deep.
    float dist = 1000.0;
    vec3 p2 = p + br_H;
    float s = 0.5;
    for (int i = 0; i < 6; i++) {
        float bll = length(p2) - s;
        dist = min(dist, bll);
        p2.xy = p2.xy * br_GROT;
        p2.yz = p2.yz * br_GROT;
        p2 = abs(p2) - vec3(s, s, s);
        s = s * 0.5;
    }

    // The floor steps down in two terraces near a cluster and opens up
    // where it comes closer than 0.3.
    float flr = p.y + 1.0;
    return min(dist, max(max(min(0.8 - dist, flr + 0.005), min(0.4 - dist, flr + 0.05)), max(0.3 - dist, flr)));
}

void br_trace(vec3 pos, vec3 dir, int steps, vec2 range, out float t, out float sh)
{
    t = range.x;
    float shadow = 1.0;
    for (int i = 0; i < steps; i++) {
        float dist = br_df(pos + dir * t);
        // t from before the step. A trace from t = 0 (whose soft value
        // nobody reads) skips its first step here rather than divide by zero.
        if (t > 0.0) {
            shadow = min(shadow, dist / t);
        }
        t = t + dist;
        if (dist < 0.001 || dist > 1000.0 || t >= range.y) {
            break;
        }
    }
    if (t > range.y) {
        t = range.y;
    }
    sh = max(0.0, min(1.0, shadow));
}

vec3 br_nf(vec3 p, float d)
{
    return unitOrZero(vec3(br_df(p + vec3(d, 0.0, 0.0)) - br_df(p - vec3(d, 0.0, 0.0)),
                           br_df(p + vec3(0.0, d, 0.0)) - br_df(p - vec3(0.0, d, 0.0)),
                           br_df(p + vec3(0.0, 0.0, d)) - br_df(p - vec3(0.0, 0.0, d))));
}

vec3 br_main()
{
    vec2 uv = screenUv();
    br_globals();

    // The lens goes from long to wide over the last half section, and the
    // jerky tilt stops just before the end.
    vec3 p0 = vec3(0.0, 0.0, -4.0);
    vec2 o = br_TILT * (1.0 - smoothstep(1.9, 2.0, PT));
    vec3 d01 = normalize(vec3(uv.x + o.x, uv.y + o.y, 1.0 + 2.0 * (1.0 - smoothstep(1.5, 2.0, PT))));

    // Lens blur: jitter the direction but keep the ray through the point in
    // focus on this pixel's original ray.
    float fd = 3.1;
    float dfs = (1.0 - smoothstep(1.5, 2.0, PT)) * 0.5 + 0.5;
    p0 = p0 + d01 * fd;
    vec2 blur = fract(sin((uv * uv.yx) * 8331.313 - (uv.yx * uv.yx) * 33423.434 + vec2(br_T, br_T)) * 3233.23);
    d01.xy = d01.xy + blur * 0.025 * dfs;
    d01 = normalize(d01);
    p0 = p0 - d01 * fd;

    if (PT <= 2.0) {
        d01.xz = d01.xz * rot(br_FT);
        p0.xz = p0.xz * rot(br_FT);
    }

    float t01;
    float unusedSh;
    br_trace(p0, d01, 50, vec2(0.0, 100.0), t01, unusedSh);
    vec3 p1 = p0 + d01 * t01;
    vec3 n1 = br_nf(p1, 0.01);

    // Colour from the surface direction.
    vec3 md = (sin(n1.yxz * 2.0) + vec3(1.0, 1.0, 1.0)) / 2.0;

    float ao;
    float aos;
    br_trace(p1, n1, 10, vec2(0.005, 2.0), ao, aos);
    ao = mix(ao / 2.0, aos, 0.5);

    float unusedT;
    float shadow;
    br_trace(p1, vec3(0.87038827, 0.34815532, -0.34815532), 50, vec2(0.1, 20.0), unusedT, shadow);

    vec3 color = md * min(1.0, 10.0 * smoothstep(0.0, 0.9, shadow)) * vec3(0.9, 0.4, 0.2) * 2.0
               + md * ao * vec3(0.1, 0.2, 0.3) / 2.0;
    color = mix(vec3(0.1, 0.2, 0.3), color, 1.0 / (1.0 + pow(t01, 2.0) * 0.001));
    float L = length(color);
    color = max(vec3(0.0, 0.0, 0.0), satPush(color, L, 0.1));
    color = color * (2.0 - length(uv));
    color = toneCurve(color, 2.0);
    return color;
}
