/*
 * Makes and destroys the frames' buffers. The vertex buffer is filled once through its mapping.
 * Each frame slot gets one uniform buffer, written into that slot's descriptor set as soon as it
 * exists. The slot count is capped at max_frames_in_flight. Creation and destruction both go in
 * slot order, so a partial creation is undone with the same destroy routine.
 */
#include "runtime/gpu_resources.hpp"

#include "core/console.hpp"
#include "core/messages.hpp"

#include <cstring>

namespace ostrel {

namespace {

void checkSlots(std::uint32_t frames) {
    check(frames <= max_frames_in_flight, "more frame slots than the per-slot lists hold");
}

} // namespace

std::uint32_t countFramesInFlight(const Renderer& renderer) {
    const auto images = static_cast<std::uint32_t>(renderer.swapchain_images.size());
    // A swapchain of max_frames_in_flight + 1 images is logged and gets max_frames_in_flight
    // slots.
    if (images <= max_frames_in_flight) return images;
    messages::logErrTooManyFramesInFlight(images, max_frames_in_flight);
    return max_frames_in_flight;
}

Result<Buffer*> createVertexBuffer(const Renderer& renderer, Allocator allocator) {
    auto made = createBuffer(renderer, allocator, BufferUsage::vertex, sizeof(vertices), true);
    if (!made) return made;
    check((*made)->mapped != nullptr, "a host-visible vertex buffer without its mapping");
    // Host-coherent memory: the copy needs no flush.
    std::memcpy((*made)->mapped, vertices.data(), sizeof(vertices));
    return made;
}

Result<void> createUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                                  const DescriptorSets& sets, UniformBuffers& buffers) {
    for (std::uint32_t slot = 0; slot < frames; ++slot) {
        // Keeps buffers[slot] and sets[slot] inside their fixed arrays when frames exceeds the
        // slot count.
        check(slot < max_frames_in_flight, "a uniform buffer for a frame slot that does not exist");
        auto made = createBuffer(renderer, allocator, BufferUsage::uniform, sizeof(UniformBufferObject), true);
        if (!made) {
            // Passing slot as the count destroys exactly the slots made so far. For example, a
            // failure at slot 2 destroys slots 0 and 1, while buffers[2] was never written.
            destroyUniformBuffers(renderer, allocator, slot, buffers);
            return std::unexpected(made.error());
        }
        buffers[slot] = *made;
        writeUniformDescriptor(renderer, sets[slot], **made);
    }
    return {};
}

void destroyUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                           UniformBuffers& buffers) {
    // Checked before the loop, so indexing stays within the array.
    checkSlots(frames);
    for (std::uint32_t slot = 0; slot < frames; ++slot) {
        destroyBuffer(renderer, allocator, buffers[slot]);
        // Cleared so that no dangling pointer stays in the array.
        buffers[slot] = nullptr;
    }
}

} // namespace ostrel
