// Scene fd: the opening flight over an endless ridged floor in a bright
// blue-white fog, with a bouncing point that shows only as a moving shadow.

float fd_T;
float fd_BALLY;
vec3 fd_BALLPOS;
mat2 fd_GROT;
vec3 fd_LDIR;

void fd_globals()
{
    fd_T = (ubo.time / 120.0) * 123.0;
    fd_BALLY = sin(fd_T * 3.14159);
    fd_BALLPOS = vec3(sin(fd_T), abs(fd_BALLY), cos(fd_T * 0.8) + 2.0);
    fd_GROT = rot(0.4);
    fd_LDIR = normalize(vec3(sin(fd_T / 4.0) * 2.0, 2.0, 3.0));
}

float fd_df(vec3 p)
{
    float flr = p.y + 1.0;
    // The relief scrolls towards the camera.
    vec3 p2 = p + vec3(0.0, 0.0, fd_T);
    float s = 16.0;
    for (int i = 0; i < 16; i++) {
        // The turns accumulate from layer to layer.
        p2.xy = p2.xy * fd_GROT;
        p2.yz = p2.yz * fd_GROT;
        vec3 mp = abs(mod(p2 + vec3(fd_T / 20.0), 1.0 * s) - 0.5 * s);
        float g = abs(min(mp.x, mp.y) - 0.2 * s) - 0.02 * s;
        // Inside the ridge shell the floor rises a little above what is there.
        flr = min(flr, max(flr - (0.02 + float(i) * 0.001) * s, g));
        s = s * 0.8;
    }
    // Radius zero: the primary rays all but never hit it, the shadow and
    // occlusion samples do.
    float ball = length(p - fd_BALLPOS) - 0.0;
    return min(flr, ball);
}

vec3 fd_nf(vec3 p, float d)
{
    return unitOrZero(vec3(fd_df(p + vec3(d, 0.0, 0.0)) - fd_df(p - vec3(d, 0.0, 0.0)),
                           fd_df(p + vec3(0.0, d, 0.0)) - fd_df(p - vec3(0.0, d, 0.0)),
                           fd_df(p + vec3(0.0, 0.0, d)) - fd_df(p - vec3(0.0, 0.0, d))));
}

vec3 fd_main()
{
    fd_globals();
    vec2 uv = screenUv();

    // The camera sinks and sways while the lens widens.
    vec3 pos0 = vec3(sin(fd_T / 4.0), 2.0 - PT / 2.0, -4.0);
    vec3 dir01 = normalize(vec3(uv.x, uv.y, 4.0 - PT));

    // Looks up at first, levels off, then tips straight down in the last section.
    float a = (-0.2 + (1.0 - smoothstep(1.0, 2.0, PT)) * 0.6) - 1.370795 * smoothstep(3.0, 4.0, PT);
    dir01.yz = dir01.yz * rot(a);
    float b = (sin(-fd_T / 4.0) / 2.0) * (1.0 - smoothstep(3.0, 4.0, PT));
    dir01.xy = dir01.xy * rot(b);

    float d01 = 0.0;
    for (int i = 0; i < 100; i++) {
        float dist = fd_df(pos0 + dir01 * d01);
        d01 = d01 + dist;
        if (dist < 0.001 || dist > 1000.0) {
            break;
        }
    }
    vec3 pos1 = pos0 + dir01 * d01;
    vec3 norm1 = fd_nf(pos1, 0.001);

    // Soft shadow from one unit towards the light; a fixed count of steps
    // keeps the penumbra smooth.
    float shadow = 1.0;
    vec3 spos = pos1 + fd_LDIR;
    vec3 sdir = fd_LDIR;
    float st = 0.001;
    for (int i = 0; i < 20; i++) {
        float dist = fd_df(spos + sdir * st);
        shadow = min(shadow, dist * 2.0);
        st = st + dist;
    }
    shadow = max(0.0, min(1.0, shadow));

    float diffuse = max(0.0, dot(norm1, fd_LDIR));

    // Samples at 1, 1/2, ... 1/32 along the normal; the nearest weighs most.
    float ao = 0.0;
    float K = 1.0;
    for (int i = 0; i < 6; i++) {
        ao = ao + K * smoothstep(-1.0, 4.0, fd_df(pos1 + norm1 / K));
        K = K * 2.0;
    }
    ao = ao / 6.0;

    vec3 color = vec3(1.0, 1.0, 1.0) * diffuse * shadow * vec3(0.9, 0.8, 0.7) * 2.0
               + vec3(0.4, 0.5, 0.9) * ao * 0.1;
    color = mix(color, vec3(1.6, 2.0, 3.6), 1.0 - 1.0 / (1.0 + d01 * d01 * 0.002));
    float L = length(color);
    color = satPush(color * vec3(1.3, 1.0, 0.9) - vec3(0.01, 0.01, 0.01), L, 0.5);
    // The push can take a dim channel just under 0, where sqrt is undefined.
    color = sqrt(max(toneCurve(color, 1.0), 0.0));
    return color * (1.0 - smoothstep(3.75, 4.0, PT));
}
