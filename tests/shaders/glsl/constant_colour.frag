#version 450

// Pure red wherever the quad lands. The pass clears to transparent black, so
// any pixel the quad misses keeps alpha 0; and red, unlike a grey, shows a
// swapped channel order in the read-back too.

layout(location = 0) out vec4 f_color;

void main()
{
    f_color = vec4(1.0, 0.0, 0.0, 1.0);
}
