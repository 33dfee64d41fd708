/*
 * Creates and destroys semaphores and fences, waits on the CPU side and submits one command buffer
 * at a time. Semaphores order work on the GPU, while a fence tells the CPU that a submission has
 * finished. A fence goes round in a cycle: wait for it, reset it, then pass it to Submit, since
 * Vulkan demands an unsignalled fence there.
 */
#include "vk/internal.h"

namespace varn::vk {

Ret<Semaphore> Device::CreateSemaphore() const {
  const VkSemaphoreCreateInfo info = {
      .sType = VkStructureType(stSemaphoreCreateInfo),
      .pNext = nullptr,
      .flags = 0,
  };
  VkSemaphore semaphore = 0;
  if (Error err = check<vulkan::VkCreateSemaphore>(*this, &info, nullptr, &semaphore)) {
    return {{}, err};
  }
  return {Semaphore{value(semaphore)}, {}};
}

void Device::DestroySemaphore(Semaphore semaphore) const {
  if (semaphore) release<vulkan::VkDestroySemaphore>(*this, semaphore, nullptr);
}

// With signaled true the first WaitFence returns at once, so a frame loop can begin by waiting
// before anything was submitted.
Ret<Fence> Device::CreateFence(bool signaled) const {
  const VkFenceCreateInfo info = {
      .sType = VkStructureType(stFenceCreateInfo),
      .pNext = nullptr,
      .flags = signaled ? FenceCreateSignaled : 0u,
  };
  VkFence fence = 0;
  if (Error err = check<vulkan::VkCreateFence>(*this, &info, nullptr, &fence)) {
    return {{}, err};
  }
  return {Fence{value(fence)}, {}};
}

void Device::DestroyFence(Fence fence) const {
  if (fence) release<vulkan::VkDestroyFence>(*this, fence, nullptr);
}

Error Device::WaitFence(Fence fence, uint64_t timeout) const {
  const VkFence fences[1] = {raw(fence)};
  // With a single fence VK_TRUE (wait for all) makes no difference; the timeout is in nanoseconds.
  return check<vulkan::VkWaitForFences>(*this, 1, fences, VK_TRUE, timeout);
}

Error Device::ResetFence(Fence fence) const {
  const VkFence fences[1] = {raw(fence)};
  return check<vulkan::VkResetFences>(*this, 1, fences);
}

Error Device::WaitIdle() const { return check<vulkan::VkDeviceWaitIdle>(*this); }

Error Queue::Submit(const SubmitConfig& config) const {
  const VkCommandBuffer commands[1] = {raw(config.Command)};
  const VkPipelineStageFlags stages[1] = {config.WaitStage};
  const VkSemaphore waits[1] = {raw(config.Wait)};
  const VkSemaphore signals[1] = {raw(config.Signal)};
  // A null semaphore drops out as count 0 with null pointers; WaitStage matters only together with
  // Wait.
  const bool wait = bool(config.Wait);
  const bool signal = bool(config.Signal);
  const VkSubmitInfo info = {
      .sType = VkStructureType(stSubmitInfo),
      .pNext = nullptr,
      .waitSemaphoreCount = wait ? 1u : 0u,
      .pWaitSemaphores = wait ? waits : nullptr,
      .pWaitDstStageMask = wait ? stages : nullptr,
      .commandBufferCount = 1,
      .pCommandBuffers = commands,
      .signalSemaphoreCount = signal ? 1u : 0u,
      .pSignalSemaphores = signal ? signals : nullptr,
  };
  return check<vulkan::VkQueueSubmit>(*this, 1, &info, config.Fence);
}

}  // namespace varn::vk
