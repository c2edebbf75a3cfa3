// Scene rt: a twisting square tunnel studded with cubes, with a swinging
// ball, green light bands and three bounces per pixel, tinted red.

float rt_T;
vec3 rt_BPOS;
mat2 rt_ROT;

// Cube "distance": r on the surface of the cube of half-side r.
float rt_dfbox(vec3 p)
{
    return max(abs(p.x), max(abs(p.y), abs(p.z)));
}

float rt_df(vec3 p)
{
    float ball = length(p - rt_BPOS) - 0.8;

    // The tunnel moves along z and twists with depth.
    vec3 p2 = p - vec3(0.0, 0.0, -rt_T);
    p2.xy = p2.xy * rot(p2.z * 0.1);
    float wall = 1.0 - max(abs(p2.x), abs(p2.y));
    // Cut the twisted tube's corners open, measured on the untwisted point.
    wall = max(wall, min(abs(p.x), abs(p.y)) - 1.0);

    p2.xy = p2.xy * rt_ROT;
    p2.yz = p2.yz * rt_ROT;

    // Two lattices of cubes standing at most 0.1 proud of the wall.
    vec3 rp2 = mod(p2 + vec3(0.5, 0.5, 0.5), vec3(1.0, 1.0, 1.0)) - vec3(0.5, 0.5, 0.5);
    wall = min(wall, max(wall - 0.1, rt_dfbox(rp2) - 0.3));
    vec3 rp3 = mod(p2 + vec3(0.25, 0.25, 0.25), vec3(1.0, 1.0, 1.0)) - vec3(0.5, 0.5, 0.5);
    wall = min(wall, max(wall - 0.1, rt_dfbox(rp3) - 0.3));

    // Stepped towers: three nested cubes, each a little higher.
    for (int i = 0; i < 3; i++) {
        rp3 = mod(p2 + vec3(float(i), float(i), float(i)), vec3(1.0, 1.0, 1.0)) - vec3(0.5, 0.5, 0.5);
        wall = min(wall, max(wall - 0.05, rt_dfbox(rp3) - 0.3 / float(i + 1)));
    }

    return min(ball, wall);
}

void rt_trace(vec3 p, vec3 d, float mint, float maxt, out float t)
{
    t = mint;
    for (int i = 0; i < 100; i++) {
        float dist = rt_df(p + d * t);
        t = t + dist;
        if (t > maxt) {
            t = maxt;
            break;
        }
        if (dist < 0.0001) {
            break;
        }
    }
}

vec3 rt_nf(vec3 p, float y)
{
    return unitOrZero(vec3(rt_df(p + vec3(y, 0.0, 0.0)) - rt_df(p - vec3(y, 0.0, 0.0)),
                           rt_df(p + vec3(0.0, y, 0.0)) - rt_df(p - vec3(0.0, y, 0.0)),
                           rt_df(p + vec3(0.0, 0.0, y)) - rt_df(p - vec3(0.0, 0.0, y))));
}

void rt_mat(vec3 ind, vec3 pos, float e, out vec3 color, out vec3 ref)
{
    if (rt_df(pos) > 0.1) {
        // No hit: black here, the caller's fog does the rest; carry on straight.
        color = vec3(0.0, 0.0, 0.0);
        ref = ind;
        return;
    }
    vec3 n = rt_nf(pos, e);
    vec3 ldir = vec3(0.104828484, 0.94345635, 0.31448546);
    float diffuse = max(0.0, dot(ldir, n));

    // Short shadow ray: what the field reads where it stopped, at most 1.
    float st;
    rt_trace(pos, ldir, 0.01, 1.0, st);
    st = min(rt_df(pos + ldir * st), 1.0);

    vec3 c = vec3(0.9, 0.9, 0.9) * diffuse * st * 4.0;
    float ao = smoothstep(-1.0, 1.0, rt_df(pos + n));
    // Green bands across the tunnel, travelling along z.
    color = c * ao + vec3(0.1, 0.5, 0.2) * max(0.0, smoothstep(0.9, 0.95, sin(pos.z + rt_T * 2.0))) * 16.0;
    // A little per-pixel jitter on the mirror direction.
    ref = normalize(reflect(ind, n)
                    + fract(sin(pos.yzx * 43.34 + gl_FragCoord.xyx + vec3(rt_T, rt_T, rt_T)) * 34.553) * 0.005);
}

vec3 rt_main()
{
    vec2 uv = screenUv();
    rt_T = (ubo.time / 120.0) * 123.0;
    rt_BPOS = vec3(sin(rt_T / 2.0), 0.0, cos(rt_T) * 8.0 + 6.0);
    rt_ROT = rot(0.4);

    // Staircase shears right at each section and each half section.
    uv.x = uv.x + (uv.y - mod(uv.y + rt_T, 0.2)) * pow(1.0 - smoothstep(0.0, 0.05, mod(PT, 1.0)), 4.0);
    uv.y = uv.y + (uv.x - mod(uv.x + rt_T, 0.2)) * pow(1.0 - smoothstep(0.0, 0.05, mod(PT + 0.5, 1.0)), 4.0);

    // Wobble on a time that jumps at every multiple of 3 and of 4; gone by PT 3.
    float tiltt = (2.0 * rt_T - mod(rt_T, 3.0)) - mod(rt_T, 4.0);
    uv = uv + vec2(sin(tiltt), cos(tiltt * 9.42)) * 0.9 * (1.0 - smoothstep(2.0, 3.0, PT));

    vec3 p0 = vec3(sin(rt_T) * 0.1, 0.0, -4.0 + sin(rt_T / 3.0));
    vec3 d01 = normalize(vec3(uv.x, uv.y, 1.0 + 1.0 * smoothstep(3.0, 4.0, PT)));
    d01.xy = d01.xy * rot(0.4 + rt_T / 10.0);

    vec3 acc = vec3(0.0, 0.0, 0.0);
    vec3 pA = p0;
    vec3 dirAB = d01;
    float tt = 0.0;
    vec3 fogc = vec3(0.1, 0.3, 0.3);
    vec3 c;
    for (int i = 0; i < 3; i++) {
        float tAB;
        rt_trace(pA, dirAB, 0.001, 1000.0, tAB);
        vec3 pB = pA + dirAB * tAB;
        vec3 dirBC;
        // The normal's offset grows with the distance travelled so far.
        rt_mat(dirAB, pB, ((tAB + tt) / float(ubo.height)) * 4.0, c, dirBC);
        c = mix(c, fogc, 1.0 - 1.0 / (1.0 + tAB * tAB * 0.05));
        acc = acc + c;
        pA = pB;
        dirAB = dirBC;
        tt = tt + tAB;
    }
    c = acc / 3.0;
    c = mix(c, fogc, 1.0 - 1.0 / (1.0 + tt * tt * 0.01));
    c = max(vec3(0.0, 0.0, 0.0), c - vec3(0.1, 0.1, 0.1));
    float L = length(c);
    c = satPush(c, L, 0.2);
    c = c * vec3(1.5, 0.3, 0.3);
    c = toneCurve(c, 2.0);
    return c;
}
