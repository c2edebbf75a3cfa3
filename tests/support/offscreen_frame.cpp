/*
 * Drives an off-screen frame harness: open() builds the object and runs start(), which brings up
 * GLFW with a hidden window, the renderer, and the single-slot descriptors, buffers and command
 * buffer. Each resource's teardown is queued with onClose as soon as it exists, so close() can
 * unwind everything newest first. addProgram builds pipelines whose release joins the same queue.
 * render() and renderProbe() both go through drawAndReadBack(), which gets a target image via
 * useTarget(), records the quad pass plus a copy into a host-visible buffer, submits, and waits
 * for the queue to go idle. The caller then reads the mapped buffer.
 */
#include "tests/support/offscreen_frame.hpp"

#include "renderer/pipeline.hpp"
#include "renderer/recording.hpp"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <utility>

namespace ostrel::offscreen {

namespace {

// Only one set and one uniform buffer: frames here are drawn one at a time.
constexpr std::uint32_t slots = 1;

// Produces messages of the form "step: error name" from the renderer's Error type.
std::unexpected<std::string> failed(std::string_view step, Error error) {
    return std::unexpected(std::string(step) + ": " + std::string(errorName(error)));
}

// Produces messages with the raw number, e.g. "vkCreateImage: VkResult -2".
std::unexpected<std::string> failed(std::string_view step, VkResult result) {
    return std::unexpected(std::string(step) + ": VkResult " + std::to_string(static_cast<int>(result)));
}

// probe_format is four 32-bit floats, so 16 bytes; every other format is counted as 4 bytes. A
// 640x480 probe target therefore needs 640*480*16 = 4,915,200 bytes.
std::uint32_t bytesPerPixel(VkFormat format) { return format == probe_format ? 16 : 4; }

// vkGetDeviceProcAddr yields null for a command it cannot resolve, and start() checks every result
// for that.
template <class Function> Function deviceCommand(const GraphicsContext& context, const char* name) {
    return reinterpret_cast<Function>(context.instance_dispatch.vkGetDeviceProcAddr(context.device, name));
}

// Marks every loaded Vulkan driver (libvulkan_<name>.so by the loader's
// convention) as never to be unloaded. Lavapipe's shader compiler keeps
// process-wide state that stays reachable from the driver's own data; once
// the loader unloads the driver at vkDestroyInstance, the leak checker of the
// sanitizer build would count all of it as lost.
void keepVulkanDriversLoaded() {
    // The callback runs for every loaded object; returning 0 keeps the iteration going.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // The main executable's entry may carry an empty or null name, which matches nothing
            // below.
            const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::size_t slash = path.rfind('/');
            const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
            // RTLD_NOLOAD only takes a handle on an object that is already loaded, and
            // RTLD_NODELETE then pins it. The handle itself is not kept.
            if (file.starts_with("libvulkan_")) (void)dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

// The constructor is private, so this is the only way in. If start() fails, close() releases
// whatever start() had queued so far, and the start-up error is returned rather than close()'s
// result.
Outcome<std::unique_ptr<OffscreenRenderer>> OffscreenRenderer::open() {
    std::unique_ptr<OffscreenRenderer> made(new OffscreenRenderer());
    if (auto started = made->start(); !started) {
        (void)made->close();
        return std::unexpected(started.error());
    }
    return made;
}

// close() is a no-op after an explicit close, so an owner that already closed pays nothing here.
OffscreenRenderer::~OffscreenRenderer() { (void)close(); }

Outcome<void> OffscreenRenderer::start() {
    allocator_ = gpa_.allocator();
    // open_ stays false if glfwInit fails, so close() then does nothing at all.
    if (glfwInit() != GLFW_TRUE) return std::unexpected("glfwInit failed");
    open_ = true;
    // Each release is queued right after its resource exists, so a failure midway releases exactly
    // what was made.
    onClose([] { glfwTerminate(); });

    // The window is never shown: it only lets the renderer make its surfaces.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // GLFW_NO_API: no OpenGL context is created, since the renderer uses Vulkan.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window_ = glfwCreateWindow(64, 64, "Ostrel", nullptr, nullptr);
    if (window_ == nullptr) return std::unexpected("glfwCreateWindow failed");
    onClose([this] { glfwDestroyWindow(window_); });

    if (auto ready = initRenderer(renderer_, allocator_, "Ostrel", window_); !ready) {
        return failed("initRenderer", ready.error());
    }
    onClose([this] { deinitRenderer(renderer_); });
    // Has to follow initRenderer, because that is when the Vulkan driver gets loaded.
    keepVulkanDriversLoaded();

    const GraphicsContext& context = renderer_.context;
    image_commands_ = {
        .vkCreateImage = deviceCommand<PFN_vkCreateImage>(context, "vkCreateImage"),
        .vkDestroyImage = deviceCommand<PFN_vkDestroyImage>(context, "vkDestroyImage"),
        .vkGetImageMemoryRequirements =
            deviceCommand<PFN_vkGetImageMemoryRequirements>(context, "vkGetImageMemoryRequirements"),
        .vkBindImageMemory = deviceCommand<PFN_vkBindImageMemory>(context, "vkBindImageMemory"),
        .vkCmdCopyImageToBuffer = deviceCommand<PFN_vkCmdCopyImageToBuffer>(context, "vkCmdCopyImageToBuffer"),
    };
    // A single missing command fails start-up; later code calls all five without checking.
    if (image_commands_.vkCreateImage == nullptr || image_commands_.vkDestroyImage == nullptr ||
        image_commands_.vkGetImageMemoryRequirements == nullptr || image_commands_.vkBindImageMemory == nullptr ||
        image_commands_.vkCmdCopyImageToBuffer == nullptr) {
        return std::unexpected("the device lacks an image command");
    }
    queue_ = getQueue(renderer_, QueueKind::graphics);

    // The main routine's objects, in its start-up order.
    auto set_layout = createDescriptorSetLayout(renderer_);
    if (!set_layout) return failed("createDescriptorSetLayout", set_layout.error());
    set_layout_ = *set_layout;
    onClose([this] { destroyDescriptorSetLayout(renderer_, set_layout_); });
    // Every entry gets the same layout.
    DescriptorSetLayouts layouts;
    layouts.fill(set_layout_);

    auto pipeline_layout = createPipelineLayout(renderer_, layouts, slots);
    if (!pipeline_layout) return failed("createPipelineLayout", pipeline_layout.error());
    pipeline_layout_ = *pipeline_layout;
    onClose([this] { destroyPipelineLayout(renderer_, pipeline_layout_); });

    auto pool = createDescriptorPool(renderer_, slots);
    if (!pool) return failed("createDescriptorPool", pool.error());
    descriptor_pool_ = *pool;
    onClose([this] { destroyDescriptorPool(renderer_, descriptor_pool_); });
    // No release is queued for the sets: they come from descriptor_pool_, whose release is already
    // queued.
    if (auto sets = allocateDescriptorSets(renderer_, descriptor_pool_, layouts, slots, descriptor_sets_); !sets) {
        return failed("allocateDescriptorSets", sets.error());
    }

    auto command_pool = createCommandPool(renderer_, queue_);
    if (!command_pool) return failed("createCommandPool", command_pool.error());
    command_pool_ = *command_pool;
    onClose([this] { destroyCommandPool(renderer_, command_pool_); });

    auto vertex_buffer = createVertexBuffer(renderer_, allocator_);
    if (!vertex_buffer) return failed("createVertexBuffer", vertex_buffer.error());
    vertex_buffer_ = *vertex_buffer;
    onClose([this] { destroyBuffer(renderer_, allocator_, vertex_buffer_); });

    // Receives descriptor_sets_, so it must come after the sets are allocated.
    if (auto made = createUniformBuffers(renderer_, allocator_, slots, descriptor_sets_, uniform_buffers_); !made) {
        return failed("createUniformBuffers", made.error());
    }
    onClose([this] { destroyUniformBuffers(renderer_, allocator_, slots, uniform_buffers_); });

    auto command_buffers = allocateCommandBuffers(renderer_, allocator_, command_pool_, false, slots);
    if (!command_buffers) return failed("allocateCommandBuffers", command_buffers.error());
    command_buffers_ = *command_buffers;
    onClose([this] { freeCommandBuffers(renderer_, allocator_, command_pool_, slots, command_buffers_); });
    return {};
}

Outcome<Program> OffscreenRenderer::addProgram(std::span<const std::uint32_t> vertex_program,
                                               std::span<const std::uint32_t> fragment_program, VkFormat format) {
    // The pipeline's attachment format is read from the renderer, as at start-up.
    renderer_.swapchain_format = format;
    // Only two empty spans select the embedded programs; if just one span is empty, the call still
    // goes to createGraphicsPipelineFromPrograms.
    const Result<VkPipeline> made =
        vertex_program.empty() && fragment_program.empty()
            ? createGraphicsPipeline(renderer_, pipeline_layout_)
            : createGraphicsPipelineFromPrograms(renderer_, pipeline_layout_, vertex_program, fragment_program);
    if (!made) return failed("createGraphicsPipeline", made.error());
    const VkPipeline pipeline = *made;
    // Each pipeline lives until close(), so every addProgram call adds one more entry to the
    // release queue.
    onClose([this, pipeline] { destroyGraphicsPipeline(renderer_, pipeline); });
    return Program{pipeline, format};
}

Outcome<void> OffscreenRenderer::useTarget(std::uint32_t width, std::uint32_t height, VkFormat format) {
    // The target is reused when nothing changed. Repeated 640x480 renders build it once, while
    // switching between picture_format and probe_format rebuilds it.
    if (target_ && target_->width == width && target_->height == height && target_->format == format) return {};
    // No frame is still using the old target, because drawAndReadBack waits for the queue to go
    // idle after every submit.
    releaseTarget();

    const DeviceDispatchTable& vk = renderer_.context.device_dispatch;
    const VkDevice device = renderer_.context.device;
    // Handles start null, so releaseTarget skips any part that was never made.
    Target made{width, height, format, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr};
    // Whatever part exists when a step fails goes again at once.
    const auto abandon = [&](std::unexpected<std::string> error) {
        target_ = made;
        releaseTarget();
        return error;
    };

    // Optimal tiling is not host-readable, so pixels reach the host only through the copy. That
    // copy is why TRANSFER_SRC usage is set.
    const VkImageCreateInfo image_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = format,
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .queueFamilyIndexCount = 0,
        .pQueueFamilyIndices = nullptr,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    if (VkResult result = image_commands_.vkCreateImage(device, &image_info, nullptr, &made.image);
        result != VK_SUCCESS) {
        return abandon(failed("vkCreateImage", result));
    }

    VkMemoryRequirements requirements{};
    image_commands_.vkGetImageMemoryRequirements(device, made.image, &requirements);
    const auto type =
        findMemoryTypeIndex(renderer_.context, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) return abandon(failed("image memory type", type.error()));
    const VkMemoryAllocateInfo allocate_info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .pNext = nullptr,
        .allocationSize = requirements.size,
        .memoryTypeIndex = *type,
    };
    if (VkResult result = vk.vkAllocateMemory(device, &allocate_info, nullptr, &made.memory); result != VK_SUCCESS) {
        return abandon(failed("vkAllocateMemory", result));
    }
    if (VkResult result = image_commands_.vkBindImageMemory(device, made.image, made.memory, 0); result != VK_SUCCESS) {
        return abandon(failed("vkBindImageMemory", result));
    }

    const VkImageViewCreateInfo view_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .image = made.image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = format,
        .components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY},
        .subresourceRange = colour_range,
    };
    if (VkResult result = vk.vkCreateImageView(device, &view_info, nullptr, &made.view); result != VK_SUCCESS) {
        return abandon(failed("vkCreateImageView", result));
    }

    // Widens to 64 bits before multiplying, so large extents cannot wrap. For example, 1920x1080
    // at 4 bytes gives 8,294,400.
    const std::uint64_t bytes = std::uint64_t{width} * height * bytesPerPixel(format);
    auto readback = createBuffer(renderer_, allocator_, BufferUsage::transfer_dst, bytes, true);
    if (!readback) return abandon(failed("readback buffer", readback.error()));
    made.readback = *readback;

    target_ = made;
    return {};
}

// Children go before parents: the view before its image, and the image before the memory bound to
// it.
void OffscreenRenderer::releaseTarget() {
    if (!target_) return;
    const DeviceDispatchTable& vk = renderer_.context.device_dispatch;
    const VkDevice device = renderer_.context.device;
    // The last frame that used it has been waited for.
    if (target_->readback != nullptr) destroyBuffer(renderer_, allocator_, target_->readback);
    if (target_->view != VK_NULL_HANDLE) vk.vkDestroyImageView(device, target_->view, nullptr);
    if (target_->image != VK_NULL_HANDLE) image_commands_.vkDestroyImage(device, target_->image, nullptr);
    if (target_->memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, target_->memory, nullptr);
    target_.reset();
}

Outcome<void> OffscreenRenderer::drawAndReadBack(const Program& program, std::uint32_t width, std::uint32_t height,
                                                 float time) {
    // close() empties command_buffers_, so this catches both a closed renderer and one that never
    // started.
    if (!open_ || command_buffers_.empty()) return std::unexpected("the renderer is not open");
    if (width == 0 || height == 0) return std::unexpected("an empty extent");
    if (auto ready = useTarget(width, height, program.format); !ready) return ready;
    const Target& target = *target_;
    renderer_.swapchain_extent = {width, height};

    // What the frame loop writes into the slot's uniform buffer.
    const UniformBufferObject values{.width = width, .height = height, .time = time};
    // Only slot 0 exists (slots is 1); the struct is written straight into the buffer's mapped
    // memory.
    std::memcpy(uniform_buffers_[0]->mapped, &values, sizeof(values));

    const DeviceDispatchTable& vk = renderer_.context.device_dispatch;
    // The one command buffer is reset and re-recorded each frame. This is possible because the
    // previous submit was waited for.
    const VkCommandBuffer cmd = vulkanOf(command_buffers_[0].backend, "the offscreen command buffer");
    if (VkResult result = vk.vkResetCommandBuffer(cmd, 0); result != VK_SUCCESS) {
        return failed("vkResetCommandBuffer", result);
    }
    if (auto begun = beginCommandBuffer(renderer_, command_buffers_[0]); !begun) {
        return std::unexpected(std::string("vkBeginCommandBuffer: ") + std::string(errorName(begun.error())));
    }

    // The frame recording's own pass, into the off-screen image.
    recordQuadPass(vk, cmd, target.image, target.view, {width, height}, program.pipeline, pipeline_layout_,
                   descriptor_sets_[0], *vertex_buffer_);

    // Instead of presenting: copy the image into the host-visible buffer.
    const VkImageMemoryBarrier to_transfer =
        imageBarrier(target.image, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The render pass leaves the image in COLOR_ATTACHMENT_OPTIMAL. This barrier orders the colour
    // writes before the copy reads and moves the image into TRANSFER_SRC_OPTIMAL.
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                            nullptr, 0, nullptr, 1, &to_transfer);
    // A row length and image height of 0 mean tightly packed rows, so the copy fills exactly
    // width*height*bytesPerPixel bytes, matching the readback allocation.
    const VkBufferImageCopy region{
        .bufferOffset = 0,
        .bufferRowLength = 0,
        .bufferImageHeight = 0,
        .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .imageOffset = {0, 0, 0},
        .imageExtent = {width, height, 1},
    };
    const VkBuffer readback = vulkanOf(target.readback->backend, "the readback buffer").buffer;
    image_commands_.vkCmdCopyImageToBuffer(cmd, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1,
                                           &region);
    const VkBufferMemoryBarrier to_host{
        .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
        .pNext = nullptr,
        .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
        .dstAccessMask = VK_ACCESS_HOST_READ_BIT,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .buffer = readback,
        .offset = 0,
        .size = VK_WHOLE_SIZE,
    };
    // Makes the copy's writes visible to host reads of the mapped buffer once the queue is idle.
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &to_host,
                            0, nullptr);
    if (VkResult result = vk.vkEndCommandBuffer(cmd); result != VK_SUCCESS) {
        return failed("vkEndCommandBuffer", result);
    }

    // No semaphores or fence are used; completion is observed only through waitQueueIdle below.
    const VkSubmitInfo submit{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = 0,
        .pWaitSemaphores = nullptr,
        .pWaitDstStageMask = nullptr,
        .commandBufferCount = 1,
        .pCommandBuffers = &cmd,
        .signalSemaphoreCount = 0,
        .pSignalSemaphores = nullptr,
    };
    if (VkResult result =
            vk.vkQueueSubmit(vulkanOf(queue_.backend, "the graphics queue").handle, 1, &submit, VK_NULL_HANDLE);
        result != VK_SUCCESS) {
        return failed("vkQueueSubmit", result);
    }
    // waitQueueIdle yields a value only on failure, so a truthy result is the error.
    if (auto waited = waitQueueIdle(renderer_, queue_)) return failed("vkQueueWaitIdle", *waited);
    return {};
}

Outcome<Picture> OffscreenRenderer::render(const Program& program, std::uint32_t width, std::uint32_t height,
                                           float time) {
    // The format is checked before drawing, since the BGRA swizzle below assumes 4-byte B8G8R8A8
    // pixels.
    if (program.format != picture_format) return std::unexpected("render() wants a program for picture_format");
    if (auto drawn = drawAndReadBack(program, width, height, time); !drawn) return std::unexpected(drawn.error());
    // width*height*4 bytes, the same size as the readback buffer for picture_format.
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    const auto* bgra = static_cast<const std::uint8_t*>(target_->readback->mapped);
    // Swaps blue and red: the stored bytes 10,20,30,255 (B,G,R,A) become 30,20,10,255 (R,G,B,A).
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        picture.rgba[i] = bgra[i + 2];
        picture.rgba[i + 1] = bgra[i + 1];
        picture.rgba[i + 2] = bgra[i];
        picture.rgba[i + 3] = bgra[i + 3];
    }
    return picture;
}

Outcome<Probe> OffscreenRenderer::renderProbe(const Program& program, std::uint32_t width, std::uint32_t height,
                                              float time) {
    if (program.format != probe_format) return std::unexpected("renderProbe() wants a program for probe_format");
    if (auto drawn = drawAndReadBack(program, width, height, time); !drawn) return std::unexpected(drawn.error());
    Probe probe{width, height, std::vector<float>(std::size_t{width} * height * 4)};
    // Probe pixels are already R,G,B,A floats, so a plain copy of 16 bytes per pixel fills the
    // vector exactly.
    std::memcpy(probe.rgba.data(), target_->readback->mapped, probe.rgba.size() * sizeof(float));
    return probe;
}

Outcome<void> OffscreenRenderer::close() {
    // Clearing open_ first makes a second call, such as the one from the destructor, do nothing.
    if (!open_) return {};
    open_ = false;
    // Waits only if start() got as far as a device and a Vulkan queue.
    if (renderer_.context.device != VK_NULL_HANDLE && queue_.backend.tag == BackendTag::vulkan) {
        (void)waitQueueIdle(renderer_, queue_);
    }
    // The target's objects belong to the device that the queued deinitRenderer tears down, so the
    // target goes first.
    releaseTarget();
    // Runs in reverse order of queuing: pipelines added after start go first and glfwTerminate
    // goes last.
    while (!releases_.empty()) {
        releases_.back()();
        releases_.pop_back();
    }
    // Emptying command_buffers_ makes any later drawAndReadBack refuse to run.
    command_buffers_ = {};
    // A true result from deinit means live blocks remained.
    if (gpa_.deinit()) return std::unexpected("the allocator's leak check found live blocks");
    return {};
}

} // namespace ostrel::offscreen
