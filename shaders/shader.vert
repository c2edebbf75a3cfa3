#version 450
#extension GL_GOOGLE_include_directive : require

// The quad is spun and blown up far past the clip volume, so only the
// fragment program's picture ever shows; the host writes the same block
// the fragment stage reads.
layout(set = 0, binding = 0) uniform UniformBufferObject {
    uint width;
    uint height;
    float time;
} ubo;

layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec3 a_color;

layout(location = 0) out vec3 v_color;

void main()
{
    float angle = ubo.time + sin(ubo.time) * 10.0;
    float c = cos(angle);
    float s = sin(angle);
    mat2 rotation = mat2(c, s, -s, c);

    // Unsigned compare: the extent is never zero while frames are drawn.
    float minSize = float(min(ubo.width, ubo.height));
    vec2 aspectFix = vec2(minSize / float(ubo.width), minSize / float(ubo.height));
    float scale = 1000.0;

    // Row vector times matrix, like every rotation in the fragment program.
    gl_Position = vec4(((a_pos * rotation) * aspectFix) * scale, 0.0, 1.0);
    v_color = a_color;
    // Vulkan's framebuffer y points down; the flip also makes both triangles
    // front-facing under the pipeline's clockwise front face.
    gl_Position.y = -gl_Position.y;
}
