#include "fake_vulkan.h"

#include <algorithm>
#include <type_traits>

using namespace varn;

namespace fake {

// Both are plain globals without a lock, so the fakes must be called from one thread at a time.
Script script;
Seen seen;

// GoogleTest finds this by argument-dependent lookup when a comparison of calls fails. A destroy
// of 0x2100 prints as vkDestroyImage(0x2100), while a handle of 0 prints the name alone. The
// stream belongs to the caller, so it is set back to decimal afterwards.
void PrintTo(const Call& call, std::ostream* os) {
  *os << call.name;
  if (call.handle) *os << "(0x" << std::hex << call.handle << std::dec << ")";
}

// Uses EXPECT rather than ASSERT, so one run reports every wrong field of the record. The record
// and field names are joined in the message, as in VkImageCreateInfo.flags.
void ExpectFields(const char* record, std::initializer_list<Field> fields) {
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << record << "." << f.name;
}

namespace {

// Dispatchable handles are pointers, the others 64-bit values.
template <class H>
H as(uint64_t value) {
  // Decided at compile time, so one helper serves both kinds: 0x1c00 becomes a pointer for
  // VkDevice, and 0x2100 stays a number for VkImage.
  if constexpr (std::is_pointer_v<H>) {
    return reinterpret_cast<H>(uintptr_t(value));
  } else {
    return H(value);
  }
}

// The inverse of as: both kinds of handle come back as a plain number that can be stored in seen
// and compared with the k constants.
template <class H>
uint64_t num(H handle) {
  if constexpr (std::is_pointer_v<H>) {
    return reinterpret_cast<uintptr_t>(handle);
  } else {
    return uint64_t(handle);
  }
}

// The flag is only ever raised here, so one offending command stays visible through later calls
// until Install replaces seen.
void allocator(const VkAllocationCallbacks* callbacks) {
  if (callbacks) seen.allocator = true;
}

// Notes the call and gives the scripted result.
VkResult answer(const char* name) {
  // Noted before the result is looked up, so a command scripted to fail appears in the calls as
  // well. The handle keeps its default of 0.
  seen.calls.push_back({name});
  // Uses find rather than the index operator, which would insert an entry into the script for each
  // command asked about.
  auto it = script.results.find(name);
  return it == script.results.end() ? VK_SUCCESS : it->second;
}

template <class H>
VkResult create(const char* name, const VkAllocationCallbacks* callbacks, H* out, uint64_t made) {
  // Callers copy the create info into seen before they come here, so the record can be checked
  // even when the result is a failure.
  allocator(callbacks);
  // Only VK_SUCCESS itself yields the made handle. Any other result, positive status codes
  // included, writes kJunk.
  VkResult r = answer(name);
  *out = as<H>(r == VK_SUCCESS ? made : kJunk);
  return r;
}

template <class H>
void destroy(const char* name, H handle, const VkAllocationCallbacks* callbacks) {
  // Destroy commands return nothing, so there is no result to look up. A null handle is noted too,
  // as 0, and the position in seen.calls lets a test check the order of destruction.
  allocator(callbacks);
  seen.calls.push_back({name, num(handle)});
}

// Keeps a null pointer apart from an empty text: null gives nullopt, "" gives an empty string.
std::optional<std::string> text(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

std::vector<std::string> texts(const char* const* list, uint32_t count) {
  std::vector<std::string> out;
  // A null list gives an empty vector whatever the count says. The entries themselves must not be
  // null, since each is read as a zero-terminated text.
  for (uint32_t i = 0; list && i < count; ++i) out.push_back(list[i]);
  return out;
}

// Copies the elements only. Pointers inside them still lead to the caller's memory, so a fake that
// needs what they point to must follow them before it returns.
template <class T>
std::vector<T> copy(const T* list, uint32_t count) {
  return list ? std::vector<T>(list, list + count) : std::vector<T>();
}

template <class H>
std::vector<uint64_t> handles(const H* list, uint32_t count) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; list && i < count; ++i) out.push_back(num(list[i]));
  return out;
}

// A count-then-list query: a null list asks for the count.
template <class T, class Make>
VkResult listed(const char* name, const ListScript& s, uint32_t* count, T* list, Make make) {
  // Both halves of a query are noted under the same name, so a complete count-then-list query
  // shows up as two calls.
  seen.calls.push_back({name});
  if (!list) {
    *count = s.count;
    return s.countResult;
  }
  // Saved before the count is overwritten below, as this is the only trace of the room the caller
  // offered.
  seen.listCapacity = *count;
  // The caller's capacity is the upper bound, so no entry is written past its array. With a
  // capacity of 3, a writeBack of 2 writes 0x100 and 0x101 and leaves a count of 2; a writeBack of
  // 5 still writes 3.
  const uint32_t written = std::min(*count, s.writeBack.value_or(*count));
  for (uint32_t i = 0; i < written; ++i) list[i] = make(0x100 + i);
  *count = written;
  // Returned after the entries are written, so a test can pair a partial list with VK_INCOMPLETE.
  // These queries take their results from the ListScript; script.results is not consulted.
  return s.listResult;
}

// Instance and physical devices.

VkResult CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* callbacks,
                        VkInstance* instance) {
  seen.instanceInfo = *info;
  // The application info is optional in Vulkan. When it is null, seen.app stays empty, which a
  // test must check before reading it.
  if (info->pApplicationInfo) {
    seen.app = *info->pApplicationInfo;
    seen.appName = text(info->pApplicationInfo->pApplicationName);
    seen.engineName = text(info->pApplicationInfo->pEngineName);
  }
  seen.instanceLayers = texts(info->ppEnabledLayerNames, info->enabledLayerCount);
  seen.instanceExtensions = texts(info->ppEnabledExtensionNames, info->enabledExtensionCount);
  return create("vkCreateInstance", callbacks, instance, kInstance);
}

void DestroyInstance(VkInstance instance, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyInstance", instance, callbacks);
}

VkResult EnumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice* list) {
  // Entries come out as handles 0x100, 0x101 and so on, not as kPhysical.
  return listed("vkEnumeratePhysicalDevices", script.physicalDevices, count, list,
                as<VkPhysicalDevice>);
}

void GetPhysicalDeviceProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* properties) {
  seen.calls.push_back({"vkGetPhysicalDeviceProperties"});
  *properties = script.properties;
}

void GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice, uint32_t* count,
                                            VkQueueFamilyProperties* list) {
  // This command returns no result, so it does not use listed; the entries come from
  // script.families instead of being made up.
  seen.calls.push_back({"vkGetPhysicalDeviceQueueFamilyProperties"});
  if (!list) {
    *count = uint32_t(script.families.size());
    return;
  }
  *count = std::min<uint32_t>(*count, script.families.size());
  // The count was cut to the smaller of the caller's capacity and the scripted families, so
  // neither side is overrun.
  std::copy_n(script.families.begin(), *count, list);
}

VkResult CreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                      const VkAllocationCallbacks* callbacks, VkDevice* device) {
  seen.physical = num(physical);
  seen.deviceInfo = *info;
  seen.queueInfos = copy(info->pQueueCreateInfos, info->queueCreateInfoCount);
  // Priorities hang off a pointer inside the queue info, so they are fetched while the caller's
  // memory is still alive. Without a queue info there is nothing to follow.
  if (!seen.queueInfos.empty()) {
    seen.priorities = copy(seen.queueInfos[0].pQueuePriorities, seen.queueInfos[0].queueCount);
  }
  seen.deviceExtensions = texts(info->ppEnabledExtensionNames, info->enabledExtensionCount);
  return create("vkCreateDevice", callbacks, device, kDevice);
}

void GetDeviceQueue(VkDevice, uint32_t family, uint32_t index, VkQueue* queue) {
  seen.calls.push_back({"vkGetDeviceQueue"});
  // Both fields start at ~0u, so a call with family 0 and index 0 can be told from no call at all.
  seen.queueFamily = family;
  seen.queueIndex = index;
  *queue = as<VkQueue>(kQueue);
}

void DestroyDevice(VkDevice device, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyDevice", device, callbacks);
}

// Memory and images.

void GetPhysicalDeviceMemoryProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* memory) {
  seen.calls.push_back({"vkGetPhysicalDeviceMemoryProperties"});
  *memory = script.memory;
}

VkResult CreateImage(VkDevice, const VkImageCreateInfo* info,
                     const VkAllocationCallbacks* callbacks, VkImage* image) {
  seen.imageInfo = *info;
  return create("vkCreateImage", callbacks, image, kImage);
}

void GetImageMemoryRequirements(VkDevice, VkImage, VkMemoryRequirements* requirements) {
  seen.calls.push_back({"vkGetImageMemoryRequirements"});
  *requirements = script.requirements;
}

VkResult AllocateMemory(VkDevice, const VkMemoryAllocateInfo* info,
                        const VkAllocationCallbacks* callbacks, VkDeviceMemory* memory) {
  seen.allocateInfo = *info;
  return create("vkAllocateMemory", callbacks, memory, kMemory);
}

VkResult BindImageMemory(VkDevice, VkImage image, VkDeviceMemory memory, VkDeviceSize offset) {
  seen.boundImage = num(image);
  seen.boundMemory = num(memory);
  seen.bindOffset = offset;
  return answer("vkBindImageMemory");
}

void DestroyImage(VkDevice, VkImage image, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyImage", image, callbacks);
}

void FreeMemory(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks* callbacks) {
  destroy("vkFreeMemory", memory, callbacks);
}

VkResult CreateImageView(VkDevice, const VkImageViewCreateInfo* info,
                         const VkAllocationCallbacks* callbacks, VkImageView* view) {
  seen.viewInfo = *info;
  return create("vkCreateImageView", callbacks, view, kView);
}

void DestroyImageView(VkDevice, VkImageView view, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyImageView", view, callbacks);
}

// Surfaces and swapchains.

VkResult GetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice, uint32_t family, VkSurfaceKHR surface,
                                            VkBool32* supported) {
  seen.supportFamily = family;
  seen.surface = num(surface);
  if (script.surfaceSupport) *supported = *script.surfaceSupport;
  return answer("vkGetPhysicalDeviceSurfaceSupportKHR");
}

VkResult GetPhysicalDeviceSurfaceCapabilitiesKHR(VkPhysicalDevice, VkSurfaceKHR surface,
                                                 VkSurfaceCapabilitiesKHR* capabilities) {
  seen.surface = num(surface);
  if (script.capabilities) *capabilities = *script.capabilities;
  return answer("vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
}

// A scripted format as a record: format and colour space both v.
VkSurfaceFormatKHR surfaceFormat(uint32_t v) {
  return VkSurfaceFormatKHR{VkFormat(v), VkColorSpaceKHR(v)};
}

VkResult GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice, VkSurfaceKHR surface, uint32_t* count,
                                            VkSurfaceFormatKHR* list) {
  seen.surface = num(surface);
  return listed("vkGetPhysicalDeviceSurfaceFormatsKHR", script.formats, count, list, surfaceFormat);
}

VkResult GetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice, VkSurfaceKHR surface,
                                                 uint32_t* count, VkPresentModeKHR* list) {
  seen.surface = num(surface);
  return listed("vkGetPhysicalDeviceSurfacePresentModesKHR", script.presentModes, count, list,
                [](uint32_t v) { return VkPresentModeKHR(v); });
}

void DestroySurfaceKHR(VkInstance, VkSurfaceKHR surface, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroySurfaceKHR", surface, callbacks);
}

VkResult CreateSwapchainKHR(VkDevice, const VkSwapchainCreateInfoKHR* info,
                            const VkAllocationCallbacks* callbacks, VkSwapchainKHR* swapchain) {
  seen.swapchainInfo = *info;
  return create("vkCreateSwapchainKHR", callbacks, swapchain, kSwapchain);
}

VkResult GetSwapchainImagesKHR(VkDevice, VkSwapchainKHR, uint32_t* count, VkImage* list) {
  return listed("vkGetSwapchainImagesKHR", script.swapchainImages, count, list, as<VkImage>);
}

void DestroySwapchainKHR(VkDevice, VkSwapchainKHR swapchain,
                         const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroySwapchainKHR", swapchain, callbacks);
}

VkResult AcquireNextImageKHR(VkDevice, VkSwapchainKHR swapchain, uint64_t timeout,
                             VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  seen.acquireSwapchain = num(swapchain);
  seen.acquireTimeout = timeout;
  seen.acquireSemaphore = num(semaphore);
  seen.acquireFence = num(fence);
  if (script.acquireIndex) *index = *script.acquireIndex;
  return answer("vkAcquireNextImageKHR");
}

VkResult QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
  seen.presentQueue = num(queue);
  seen.presentInfo = *info;
  seen.presentWaits = handles(info->pWaitSemaphores, info->waitSemaphoreCount);
  seen.presentSwapchains = handles(info->pSwapchains, info->swapchainCount);
  // Vulkan pairs one image index with each swapchain, so swapchainCount is the length of both
  // arrays.
  seen.presentIndices = copy(info->pImageIndices, info->swapchainCount);
  return answer("vkQueuePresentKHR");
}

// Render pass and framebuffers.

VkResult CreateRenderPass(VkDevice, const VkRenderPassCreateInfo* info,
                          const VkAllocationCallbacks* callbacks, VkRenderPass* pass) {
  seen.renderPassInfo = *info;
  seen.attachments = copy(info->pAttachments, info->attachmentCount);
  seen.subpasses = copy(info->pSubpasses, info->subpassCount);
  // Only the first subpass is followed. Its copy still points at the caller's references, which
  // are valid until this call returns.
  if (!seen.subpasses.empty()) {
    const VkSubpassDescription& subpass = seen.subpasses[0];
    seen.colorRefs = copy(subpass.pColorAttachments, subpass.colorAttachmentCount);
    // The depth reference is a single optional pointer; depthRef stays empty when the subpass has
    // none.
    if (subpass.pDepthStencilAttachment) seen.depthRef = *subpass.pDepthStencilAttachment;
  }
  seen.dependencies = copy(info->pDependencies, info->dependencyCount);
  return create("vkCreateRenderPass", callbacks, pass, kRenderPass);
}

void DestroyRenderPass(VkDevice, VkRenderPass pass, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyRenderPass", pass, callbacks);
}

VkResult CreateFramebuffer(VkDevice, const VkFramebufferCreateInfo* info,
                           const VkAllocationCallbacks* callbacks, VkFramebuffer* framebuffer) {
  seen.framebufferInfo = *info;
  seen.framebufferViews = handles(info->pAttachments, info->attachmentCount);
  return create("vkCreateFramebuffer", callbacks, framebuffer, kFramebuffer);
}

void DestroyFramebuffer(VkDevice, VkFramebuffer framebuffer,
                        const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyFramebuffer", framebuffer, callbacks);
}

// Command pools and buffers.

VkResult CreateCommandPool(VkDevice, const VkCommandPoolCreateInfo* info,
                           const VkAllocationCallbacks* callbacks, VkCommandPool* pool) {
  seen.poolInfo = *info;
  return create("vkCreateCommandPool", callbacks, pool, kPool);
}

void DestroyCommandPool(VkDevice, VkCommandPool pool, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyCommandPool", pool, callbacks);
}

// On failure the list is left as it was given.
VkResult AllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo* info,
                                VkCommandBuffer* buffers) {
  seen.commandAllocateInfo = *info;
  VkResult r = answer("vkAllocateCommandBuffers");
  // The result is part of the loop condition, so a failure writes nothing. A request for 3 buffers
  // gives 0x1e00, 0x1e01 and 0x1e02.
  for (uint32_t i = 0; r == VK_SUCCESS && i < info->commandBufferCount; ++i) {
    buffers[i] = as<VkCommandBuffer>(kCommandBuffer + i);
  }
  return r;
}

VkResult BeginCommandBuffer(VkCommandBuffer buffer, const VkCommandBufferBeginInfo* info) {
  // Shared by the commands that take a command buffer, so it holds only the latest one; check it
  // before recording goes on.
  seen.commandBuffer = num(buffer);
  seen.beginInfo = *info;
  return answer("vkBeginCommandBuffer");
}

VkResult EndCommandBuffer(VkCommandBuffer buffer) {
  seen.commandBuffer = num(buffer);
  return answer("vkEndCommandBuffer");
}

VkResult ResetCommandBuffer(VkCommandBuffer buffer, VkCommandBufferResetFlags flags) {
  seen.commandBuffer = num(buffer);
  seen.resetFlags = flags;
  return answer("vkResetCommandBuffer");
}

void CmdBeginRenderPass(VkCommandBuffer buffer, const VkRenderPassBeginInfo* info,
                        VkSubpassContents contents) {
  // Recording commands return nothing, so the call is noted directly and script.results has no
  // effect on it.
  seen.calls.push_back({"vkCmdBeginRenderPass"});
  seen.commandBuffer = num(buffer);
  seen.renderPassBegin = *info;
  seen.clears = copy(info->pClearValues, info->clearValueCount);
  seen.contents = contents;
}

void CmdEndRenderPass(VkCommandBuffer buffer) {
  seen.calls.push_back({"vkCmdEndRenderPass"});
  seen.commandBuffer = num(buffer);
}

// Synchronisation and submission.

VkResult CreateSemaphore(VkDevice, const VkSemaphoreCreateInfo* info,
                         const VkAllocationCallbacks* callbacks, VkSemaphore* semaphore) {
  seen.semaphoreInfo = *info;
  return create("vkCreateSemaphore", callbacks, semaphore, kSemaphore);
}

void DestroySemaphore(VkDevice, VkSemaphore semaphore, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroySemaphore", semaphore, callbacks);
}

VkResult CreateFence(VkDevice, const VkFenceCreateInfo* info,
                     const VkAllocationCallbacks* callbacks, VkFence* fence) {
  seen.fenceInfo = *info;
  return create("vkCreateFence", callbacks, fence, kFence);
}

void DestroyFence(VkDevice, VkFence fence, const VkAllocationCallbacks* callbacks) {
  destroy("vkDestroyFence", fence, callbacks);
}

VkResult WaitForFences(VkDevice, uint32_t count, const VkFence* fences, VkBool32 waitAll,
                       uint64_t timeout) {
  // The fences are copied in the order given. A null array leaves the list empty.
  seen.waitedFences = handles(fences, count);
  seen.waitAll = waitAll;
  seen.waitTimeout = timeout;
  return answer("vkWaitForFences");
}

VkResult ResetFences(VkDevice, uint32_t count, const VkFence* fences) {
  seen.resetFences = handles(fences, count);
  return answer("vkResetFences");
}

VkResult DeviceWaitIdle(VkDevice) { return answer("vkDeviceWaitIdle"); }

VkResult QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
  seen.submitQueue = num(queue);
  seen.submitCount = count;
  seen.submitFence = num(fence);
  if (count > 0) {
    const VkSubmitInfo& info = infos[0];
    seen.submitInfo = info;
    seen.submitWaits = handles(info.pWaitSemaphores, info.waitSemaphoreCount);
    seen.submitStages = copy(info.pWaitDstStageMask, info.waitSemaphoreCount);
    seen.submitCommands.clear();
    for (uint64_t h : handles(info.pCommandBuffers, info.commandBufferCount)) {
      seen.submitCommands.push_back(uintptr_t(h));
    }
    seen.submitSignals = handles(info.pSignalSemaphores, info.signalSemaphoreCount);
  }
  return answer("vkQueueSubmit");
}

}  // namespace

void Uninstall() {
#define VARN_GLOBAL(name, guard) vulkan::Vk##name = nullptr;
#define VARN_INSTANCE(name, guard) vulkan::Vk##name = nullptr;
#define VARN_DEVICE(name, guard) vulkan::Vk##name = nullptr;
#include "vulkan/commands.def"
}

void Install() {
  // Assigning fresh objects also brings back the non-zero defaults, such as ~0u and kJunk.
  // Anything a test scripts must therefore be set after Install.
  script = Script{};
  seen = Seen{};
  // Any command without a fake stays null, so reaching it fails loudly.
  Uninstall();
// The bare name refers to the fake above, so each command in the wrapper's list needs a fake of
// that name with a matching signature to compile. This has to follow Uninstall, which would
// otherwise clear the entries again.
#define VARN_GLOBAL(name) vulkan::Vk##name = name;
#define VARN_INSTANCE(name) vulkan::Vk##name = name;
#define VARN_DEVICE(name) vulkan::Vk##name = name;
#include "vulkan/wrapper_commands.def"
}

}  // namespace fake
