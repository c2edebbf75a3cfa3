// Scene bt: closing shot down a grooved, glowing cylindrical tunnel with a
// pulsing cluster of eight balls, grainy and glitched at section boundaries.

float bt_g_time;
mat2 bt_g_rot1;
float bt_g_osc1;

void bt_updateGlobals()
{
    bt_g_time = (ubo.time / 120.0) * 123.0;
    bt_g_rot1 = rot(bt_g_time);
    // Fast wobble, gated to one pulse every 4 beats.
    bt_g_osc1 = cos(bt_g_time * 20.0) * smoothstep(0.5, 1.0, sin(bt_g_time * 3.14159));
}

float bt_df(vec3 pos)
{
    // Tunnel scrolls with time; the ball cluster below stays put.
    vec3 p3 = pos - vec3(0.0, 0.0, bt_g_time);
    float tun = 4.0 - length(p3.xy);
    tun = min(tun, max(abs(fract((p3.xz * rot(2.0)).x) - 0.5) - 0.1, tun - 0.2));
    tun = min(tun, max(abs(fract((p3.xz * rot(3.0)).x) - 0.5) - 0.1, tun - 0.2));
    tun = min(tun, max(abs(fract((p3.yz * rot(4.0)).x) - 0.5) - 0.1, tun - 0.2));

    pos.xy = pos.xy * bt_g_rot1;
    pos.yz = pos.yz * bt_g_rot1;
    vec3 p2 = abs(pos) - vec3(1.0, 1.0, 1.0) + bt_g_osc1 * 0.5;
    float balls = length(p2) - 1.0;
    return min(balls, tun);
}

// The central difference of the field around pos, not yet normalised.
vec3 bt_nd(vec3 pos, float d)
{
    return vec3(bt_df(pos + vec3(d, 0.0, 0.0)) - bt_df(pos - vec3(d, 0.0, 0.0)),
                bt_df(pos + vec3(0.0, d, 0.0)) - bt_df(pos - vec3(0.0, d, 0.0)),
                bt_df(pos + vec3(0.0, 0.0, d)) - bt_df(pos - vec3(0.0, 0.0, d)));
}

vec3 bt_nf(vec3 pos, float d)
{
    return unitOrZero(bt_nd(pos, d));
}

vec3 bt_mat_em(vec3 pos1, vec3 norm1)
{
    // Sampling the field at a mirrored, stretched point gives a pattern
    // unrelated to the local geometry.
    vec3 q = pos1 * vec3(-1.5, -1.5, 1.0);
    float f = bt_df(q);
    // Only surfaces facing the tunnel axis glow.
    float em_pat = smoothstep(0.5, 0.9, sin(pos1.z + bt_g_time + f * 8.0))
                 * smoothstep(0.5, 0.9, sin(pos1.z + bt_g_time + f * 64.0))
                 * max(0.0, dot(norm1, unitOrZero(vec3(-pos1.x, -pos1.y, 0.0))))
                 * smoothstep(0.0, 1.0, length(pos1.xz));
    // The mix factor swings to -1 on purpose, overshooting past the blue.
    vec3 color = mix(vec3(0.1, 0.4, 1.2), vec3(0.9, 0.3, 0.1), sin(pos1.z + bt_g_time * 2.0)) * em_pat * 8.0;
    return max(vec3(0.0, 0.0, 0.0), color);
}

vec3 bt_main()
{
    bt_updateGlobals();
    vec2 uv = gl_FragCoord.xy / vec2(float(ubo.width), float(ubo.height)) * vec2(1.0, -1.0) + vec2(0.0, 1.0)
            - vec2(0.5, 0.5);
    // Grain of up to two pixels and a slow drift, applied before the aspect fix.
    vec2 grain = fract(-uv.x * 43431.535 + uv * uv * 43254.33 + uv.yx * uv.yx * 43433.9 + fract(bt_g_time * 34.34));
    uv = uv + grain / vec2(float(ubo.width), float(ubo.height)) * 2.0 + cos(bt_g_time * 0.125) * 0.125;
    uv.x = uv.x / (float(ubo.height) / float(ubo.width));

    // Shear glitches on the whole and half sections, decaying within 0.05.
    float rt_T = bt_g_time;
    uv.x = uv.x + (uv.y - mod(uv.y + rt_T, 0.1)) * pow(1.0 - smoothstep(0.0, 0.05, mod(PT, 1.0)), 4.0);
    uv.y = uv.y + (uv.x - mod(uv.x + rt_T, 0.1)) * pow(1.0 - smoothstep(0.0, 0.05, mod(PT + 0.5, 1.0)), 4.0);

    // Jumpy camera shift, full before the scene's midpoint and gone one section later.
    float tiltt = 2.0 * rt_T - mod(rt_T, 3.0) - mod(rt_T, 4.0);
    uv = uv + vec2(sin(tiltt), cos(tiltt * 9.42)) * 1.0 * (1.0 - smoothstep(0.0, 1.0, PT));

    vec3 pos0 = vec3(0.0, 0.0, -8.0);
    vec3 dir0 = normalize(vec3(uv.x, uv.y, 1.0));

    // Fixed-length marches: no hit test, every ray takes all its steps.
    float d0t1 = 0.0;
    for (int i = 0; i < 100; i++) {
        float d = bt_df(pos0 + dir0 * d0t1);
        d0t1 = d0t1 + d;
    }
    vec3 pos1 = pos0 + dir0 * d0t1;
    vec3 norm1 = bt_nf(pos1, 0.001);

    vec3 dir12 = normalize(reflect(dir0, norm1));
    float d12 = 0.0;
    for (int i = 0; i < 100; i++) {
        float d = bt_df(pos1 + dir12 * d12);
        // A ray that starts inside the wall steps backwards ever faster. Held
        // at -1e9, where its fog factor is already exactly 1, it never reaches
        // infinity, whose fract would feed a NaN into the field's max.
        d12 = max(d12 + d, -1.0e9);
    }
    vec3 pos2 = pos1 + dir12 * d12;
    // The reflected march can end on a ridge of a groove, where the central
    // differences cancel, or so far inside the wall that the offsets vanish in
    // rounding. Such an end has no normal, so it faces nothing and emits
    // nothing; the test is written out so that no normal that is not a number
    // reaches a max.
    vec3 grad2 = bt_nd(pos2, 0.01);
    vec3 em2 = vec3(0.0, 0.0, 0.0);
    if (dot(grad2, grad2) > 0.0) {
        em2 = bt_mat_em(pos2, normalize(grad2));
    }

    float fres = clamp(1.0 + dot(dir0, norm1), 0.0, 1.0);

    // Occlusion from six weighted samples along the normal, far to near.
    float S = bt_df(pos1 + norm1 / 0.25) * 0.25 * 4.0
            + bt_df(pos1 + norm1 / 0.5) * 0.5
            + bt_df(pos1 + norm1 / 1.0) * 1.0
            + bt_df(pos1 + norm1 / 3.0) * 3.0
            + bt_df(pos1 + norm1 / 9.0) * 9.0
            + bt_df(pos1 + norm1 / 24.0) * 24.0;
    float ao = smoothstep(-4.5, 4.5, S);

    vec3 em1 = bt_mat_em(pos1, norm1);
    vec3 color = vec3((fres + 0.5) * ao * 0.2) + em1 * ao;
    // A reflected march that went backwards (d12 < 0) gets an odd but finite
    // fog, save at d12 = -10, where the fog's divisor is 0: its infinity would
    // turn into a NaN in the fog below. That end takes the fog colour.
    float fog12 = 1.0 + d12 * 0.1;
    vec3 color2 = mix(em2, vec3(0.3, 0.4, 0.5), fog12 != 0.0 ? 1.0 - 1.0 / fog12 : 1.0);
    color = mix(color, color2, fres * 0.8 + 0.2);
    // Fog linear in distance, so far rays haze over more gently than squared fog.
    color = mix(color, vec3(0.3, 0.4, 0.5), 1.0 - 1.0 / (1.0 + d0t1 * 0.1));

    float wb = dot(color, vec3(0.3, 0.5, 0.2));
    color = max(vec3(0.0), mix(color, vec3(wb, wb, wb), -0.5));
    color = max(vec3(0.0), color - 0.2) * 2.0;
    // Tint ramps from magenta-ish to red over the second half.
    color = color * mix(vec3(4.0, 1.5, 2.0), vec3(16.0, 0.4, 3.0), smoothstep(0.0, 1.0, PT));
    color = color * 4.0 / (1.0 + color);
    return color * 0.5;
}
