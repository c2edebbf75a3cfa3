#pragma once

// Renders the production's pipeline, or a test program built the same way,
// into an image of any size and reads the pixels back. It runs the renderer's
// own start-up (initRenderer on a hidden window, which only serves the
// context), the main routine's descriptors and buffers, and the production's
// pipeline builder; the frame is recorded as the frame loop records it, except
// that the image ends up in a host-visible buffer instead of on screen.
//
// One context serves any number of frames at any extents and times. GLFW is
// process-wide, so only one OffscreenRenderer may be open at a time.

#include "core/general_purpose_allocator.hpp"
#include "renderer/renderer.hpp"
#include "runtime/gpu_resources.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::offscreen {

// The swapchain's preferred format: the picture is encoded exactly as on screen.
inline constexpr VkFormat picture_format = VK_FORMAT_B8G8R8A8_SRGB;
// Unclamped, unencoded floats: what a program wrote, bit for bit.
inline constexpr VkFormat probe_format = VK_FORMAT_R32G32B32A32_SFLOAT;

// A failure names the step and the error.
template <class T> using Outcome = std::expected<T, std::string>;

// Pixels row by row from the top-left corner, four channels each, in the
// order R, G, B, A whatever the image's own channel order.
template <class Channel> struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Channel> rgba;

    std::array<Channel, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    bool operator==(const Pixels&) const = default;
};

// sRGB-encoded bytes, as the screen would get them.
using Picture = Pixels<std::uint8_t>;
// The fragment program's output as written.
using Probe = Pixels<float>;

// A pipeline and the colour format it renders into.
struct Program {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
};

class OffscreenRenderer {
public:
    // Needs a display (a hidden window still needs one). Prints the
    // renderer's "Using device: " line on stderr as start-up does.
    static Outcome<std::unique_ptr<OffscreenRenderer>> open();

    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;
    // Closes it if the owner has not.
    ~OffscreenRenderer();

    // The production's pipeline around other programs, for `format`; two
    // empty spans stand for the embedded programs, built by
    // createGraphicsPipeline itself, which with picture_format is the
    // production's own pipeline. Released by close(). Built only on request:
    // the production's programs take seconds to compile on lavapipe.
    Outcome<Program> addProgram(std::span<const std::uint32_t> vertex_program,
                                std::span<const std::uint32_t> fragment_program, VkFormat format);

    // One frame of `program` at this extent and music time. render() wants a
    // program for picture_format, renderProbe() one for probe_format.
    Outcome<Picture> render(const Program& program, std::uint32_t width, std::uint32_t height, float time);
    Outcome<Probe> renderProbe(const Program& program, std::uint32_t width, std::uint32_t height, float time);

    // Waits for the GPU, releases everything newest first, tears the renderer
    // and GLFW down and runs the allocator's leak check. Fails if anything
    // leaked; a second call does nothing.
    Outcome<void> close();

private:
    // The image commands the renderer's tables lack, fetched through the
    // context's own vkGetDeviceProcAddr.
    struct ImageCommands {
        PFN_vkCreateImage vkCreateImage;
        PFN_vkDestroyImage vkDestroyImage;
        PFN_vkGetImageMemoryRequirements vkGetImageMemoryRequirements;
        PFN_vkBindImageMemory vkBindImageMemory;
        PFN_vkCmdCopyImageToBuffer vkCmdCopyImageToBuffer;
    };

    // The image drawn into, its view, and the buffer it is copied to.
    struct Target {
        std::uint32_t width;
        std::uint32_t height;
        VkFormat format;
        VkImage image;
        VkDeviceMemory memory;
        VkImageView view;
        Buffer* readback;
    };

    OffscreenRenderer() = default;
    Outcome<void> start();
    Outcome<void> useTarget(std::uint32_t width, std::uint32_t height, VkFormat format);
    void releaseTarget();
    Outcome<void> drawAndReadBack(const Program& program, std::uint32_t width, std::uint32_t height, float time);
    // Kept for close(), which runs them newest first.
    void onClose(std::function<void()> release) { releases_.push_back(std::move(release)); }

    GeneralPurposeAllocator gpa_;
    Allocator allocator_{};
    GLFWwindow* window_ = nullptr;
    Renderer renderer_{};
    ImageCommands image_commands_{};
    Queue queue_{};
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
    DescriptorSets descriptor_sets_{};
    CommandPool command_pool_{};
    Buffer* vertex_buffer_ = nullptr;
    UniformBuffers uniform_buffers_{};
    CommandBufferList command_buffers_{};
    std::optional<Target> target_;
    std::vector<std::function<void()>> releases_;
    bool open_ = false;
};

} // namespace ostrel::offscreen
