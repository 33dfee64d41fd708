/*
 * Makes command pools, allocates primary command buffers from them and records into those buffers.
 * The operations that need a Vulkan record build it on the stack, since the driver reads it only
 * during the call. Most failures come back as an Error through check, but the render pass commands
 * return nothing, so a caller learns of a recording problem from End at the earliest. A buffer
 * goes through Begin, BeginRenderPass, EndRenderPass and End in that order.
 */
#include "vk/internal.h"

namespace varn::vk {

Ret<CommandPool> Device::CreateCommandPool(uint32_t family) const {
  const VkCommandPoolCreateInfo info = {
      .sType = VkStructureType(stCommandPoolCreateInfo),
      .pNext = nullptr,
      .flags = CommandPoolResetCommandBuffer,  // each buffer is reset on its own
      .queueFamilyIndex = family,
  };
  VkCommandPool pool = 0;
  if (Error err = check<vulkan::VkCreateCommandPool>(*this, &info, nullptr, &pool)) {
    return {{}, err};
  }
  return {CommandPool{value(pool)}, {}};
}

// A null pool is skipped, so the empty value of a failed CreateCommandPool may be passed here.
void Device::DestroyCommandPool(CommandPool pool) const {
  // Its buffers go with it.
  if (pool) release<vulkan::VkDestroyCommandPool>(*this, pool, nullptr);
}

Ret<std::vector<CommandBuffer>> Device::AllocateCommandBuffers(CommandPool pool,
                                                               uint32_t count) const {
  constexpr auto& command = vulkan::VkAllocateCommandBuffers;
  // Vulkan requires a count of at least 1; refuse rather than call.
  if (count == 0) return {{}, refuse<command>("count 0")};
  const VkCommandBufferAllocateInfo info = {
      .sType = VkStructureType(stCommandBufferAllocateInfo),
      .pNext = nullptr,
      .commandPool = raw(pool),
      .level = VkCommandBufferLevel(commandBufferLevelPrimary),
      .commandBufferCount = count,
  };
  // The driver writes its handles straight into this vector, so CommandBuffer must keep the size
  // and layout of VkCommandBuffer. The vector keeps its count entries on failure too: callers test
  // the error, not the size.
  std::vector<CommandBuffer> buffers(count);
  const Error err =
      check<command>(*this, &info, reinterpret_cast<VkCommandBuffer*>(buffers.data()));
  // On failure Vulkan has set every entry to null.
  return {std::move(buffers), err};
}

// Inheritance info matters only to secondary buffers, and AllocateCommandBuffers hands out primary
// ones, so it stays null.
Error CommandBuffer::Begin(uint32_t flags) const {
  const VkCommandBufferBeginInfo info = {
      .sType = VkStructureType(stCommandBufferBeginInfo),
      .pNext = nullptr,
      .flags = flags,
      .pInheritanceInfo = nullptr,
  };
  return check<vulkan::VkBeginCommandBuffer>(*this, &info);
}

Error CommandBuffer::End() const { return check<vulkan::VkEndCommandBuffer>(*this); }

// Resetting one buffer alone is allowed only because CreateCommandPool sets
// CommandPoolResetCommandBuffer.
Error CommandBuffer::Reset() const {
  // Flags 0: the buffer keeps its memory for the next recording.
  return check<vulkan::VkResetCommandBuffer>(*this, 0);
}

// Vulkan matches clears to the pass's attachments by index, so clears[1] belongs to attachment 1.
// ClearValue must keep the layout of VkClearValue for the cast to hold.
void CommandBuffer::BeginRenderPass(RenderPass pass, Framebuffer framebuffer, Rect2D area,
                                    std::span<const ClearValue> clears) const {
  const VkRenderPassBeginInfo info = {
      .sType = VkStructureType(stRenderPassBeginInfo),
      .pNext = nullptr,
      .renderPass = raw(pass),
      .framebuffer = raw(framebuffer),
      .renderArea = {{area.Offset.X, area.Offset.Y}, {area.Extent.Width, area.Extent.Height}},
      .clearValueCount = uint32_t(clears.size()),
      .pClearValues =
          clears.empty() ? nullptr : reinterpret_cast<const VkClearValue*>(clears.data()),
  };
  call<vulkan::VkCmdBeginRenderPass>(*this, &info, VkSubpassContents(SubpassContentsInline));
}

void CommandBuffer::EndRenderPass() const { call<vulkan::VkCmdEndRenderPass>(*this); }

}  // namespace varn::vk
