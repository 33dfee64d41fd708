// What the wrapper's source files share and its callers never see: Vulkan's
// own types, the structure-type constants, conversions between handle values
// and Vulkan handles, the result-to-error rule and the text conversions.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vk/vk.h"
#include "vulkan/commands.h"

namespace varn::vk {

// Structure types.
inline constexpr uint32_t stApplicationInfo = 0;
inline constexpr uint32_t stInstanceCreateInfo = 1;
inline constexpr uint32_t stDeviceQueueCreateInfo = 2;
inline constexpr uint32_t stDeviceCreateInfo = 3;
inline constexpr uint32_t stSubmitInfo = 4;
inline constexpr uint32_t stMemoryAllocateInfo = 5;
inline constexpr uint32_t stFenceCreateInfo = 8;
inline constexpr uint32_t stSemaphoreCreateInfo = 9;
inline constexpr uint32_t stBufferCreateInfo = 12;
inline constexpr uint32_t stImageCreateInfo = 14;
inline constexpr uint32_t stImageViewCreateInfo = 15;
inline constexpr uint32_t stShaderModuleCreateInfo = 16;
inline constexpr uint32_t stPipelineShaderStageCreateInfo = 18;
inline constexpr uint32_t stPipelineVertexInputStateCreateInfo = 19;
inline constexpr uint32_t stPipelineInputAssemblyStateCreateInfo = 20;
inline constexpr uint32_t stPipelineViewportStateCreateInfo = 22;
inline constexpr uint32_t stPipelineRasterizationStateCreateInfo = 23;
inline constexpr uint32_t stPipelineMultisampleStateCreateInfo = 24;
inline constexpr uint32_t stPipelineDepthStencilStateCreateInfo = 25;
inline constexpr uint32_t stPipelineColorBlendStateCreateInfo = 26;
inline constexpr uint32_t stPipelineDynamicStateCreateInfo = 27;
inline constexpr uint32_t stGraphicsPipelineCreateInfo = 28;
inline constexpr uint32_t stPipelineLayoutCreateInfo = 30;
inline constexpr uint32_t stSamplerCreateInfo = 31;
inline constexpr uint32_t stDescriptorSetLayoutCreateInfo = 32;
inline constexpr uint32_t stDescriptorPoolCreateInfo = 33;
inline constexpr uint32_t stDescriptorSetAllocateInfo = 34;
inline constexpr uint32_t stWriteDescriptorSet = 35;
inline constexpr uint32_t stFramebufferCreateInfo = 37;
inline constexpr uint32_t stRenderPassCreateInfo = 38;
inline constexpr uint32_t stCommandPoolCreateInfo = 39;
inline constexpr uint32_t stCommandBufferAllocateInfo = 40;
inline constexpr uint32_t stCommandBufferBeginInfo = 42;
inline constexpr uint32_t stRenderPassBeginInfo = 43;
inline constexpr uint32_t stImageMemoryBarrier = 45;
inline constexpr uint32_t stSwapchainCreateInfoKHR = 1000001000;
inline constexpr uint32_t stPresentInfoKHR = 1000001001;
inline constexpr uint32_t stDebugUtilsMessengerCreateInfoEXT = 1000128004;
// Command buffers.
inline constexpr uint32_t commandBufferLevelPrimary = 0;
// Debug messenger severities and types.
inline constexpr uint32_t debugSeverityVerbose = 1;
inline constexpr uint32_t debugSeverityInfo = 16;
inline constexpr uint32_t debugSeverityWarning = 256;
inline constexpr uint32_t debugSeverityError = 4096;
inline constexpr uint32_t debugTypeGeneral = 1;
inline constexpr uint32_t debugTypeValidation = 2;
inline constexpr uint32_t debugTypePerformance = 4;

// The Vulkan handle type of each of the wrapper's handles. Vulkan's headers
// keep their defaults, so every handle is a pointer on this platform: the
// wrapper's plain values convert to them at no cost.
template <class H>
struct VulkanHandle;
#define VARN_HANDLE(ours, theirs) \
  template <>                     \
  struct VulkanHandle<ours> {     \
    using type = theirs;          \
  };
VARN_HANDLE(Instance, VkInstance)
VARN_HANDLE(PhysicalDevice, VkPhysicalDevice)
VARN_HANDLE(Device, VkDevice)
VARN_HANDLE(Queue, VkQueue)
VARN_HANDLE(CommandBuffer, VkCommandBuffer)
VARN_HANDLE(CommandPool, VkCommandPool)
VARN_HANDLE(RenderPass, VkRenderPass)
VARN_HANDLE(Framebuffer, VkFramebuffer)
VARN_HANDLE(DeviceMemory, VkDeviceMemory)
VARN_HANDLE(Image, VkImage)
VARN_HANDLE(ImageView, VkImageView)
VARN_HANDLE(SurfaceKHR, VkSurfaceKHR)
VARN_HANDLE(SwapchainKHR, VkSwapchainKHR)
VARN_HANDLE(Semaphore, VkSemaphore)
VARN_HANDLE(Fence, VkFence)
#undef VARN_HANDLE

// A wrapper handle is a type VulkanHandle names a Vulkan handle for.
template <class H>
concept WrapperHandle = !std::is_void_v<typename VulkanHandle<H>::type>;

// The Vulkan handle a wrapper handle stands for, for Vulkan's records and
// arrays; entry arguments are converted by call and check themselves.
template <WrapperHandle H>
typename VulkanHandle<H>::type raw(H h) {
  using T = typename VulkanHandle<H>::type;
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(uintptr_t(h.handle));
  } else {
    return T(h.handle);
  }
}
// The value of a Vulkan handle, for the wrapper's handles.
template <class T>
uint64_t value(T vulkanHandle) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(vulkanHandle);
  } else {
    return uint64_t(vulkanHandle);
  }
}

// No error for VK_SUCCESS, else "<command><suffix>: <result text>", which
// carries the result for ResultOf. The text is built only on failure.
Error asError(VkResult result, std::string_view command, std::string_view suffix = {});

// The name of a command the wrapper calls, from its entry: "vkCreateFence" for
// vulkan::VkCreateFence. Only the commands of vulkan/wrapper_commands.def have
// one, so an operation cannot call a command that list does not hold.
template <auto& entry>
inline constexpr std::string_view commandName{};
#define VARN_NAME(name) \
  template <>           \
  inline constexpr std::string_view commandName<vulkan::Vk##name> = "vk" #name;
#define VARN_GLOBAL(name) VARN_NAME(name)
#define VARN_INSTANCE(name) VARN_NAME(name)
#define VARN_DEVICE(name) VARN_NAME(name)
#include "vulkan/wrapper_commands.def"
#undef VARN_NAME

// One argument of an entry: a wrapper handle becomes the Vulkan handle the
// parameter takes (a handle of another kind does not compile), anything else
// passes as it is.
template <class P, class A>
P argument(A a) {
  if constexpr (WrapperHandle<A>) {
    static_assert(std::is_same_v<P, typename VulkanHandle<A>::type>, "a handle of another kind");
    return raw(a);
  } else {
    return a;
  }
}

template <class R, class... P, class... Args>
R invoke(R (*entry)(P...), Args... args) {
  static_assert(sizeof...(P) == sizeof...(Args), "the command takes another number of arguments");
  return entry(argument<P>(args)...);
}

// Calls a bound entry: its result, or VK_SUCCESS for a command that returns
// none. The wrapper calls only commands that every supported release's
// headers declare, so every entry it calls has its command's own type.
template <auto& entry, class... Args>
VkResult callBound(Args... args) {
  static_assert(!commandName<entry>.empty(), "a command missing from vulkan/wrapper_commands.def");
  static_assert(!std::is_same_v<std::remove_cvref_t<decltype(entry)>, PFN_vkVoidFunction>,
                "a command that older Vulkan headers do not declare");
  if constexpr (std::is_void_v<decltype(invoke(entry, args...))>) {
    invoke(entry, args...);
    return VK_SUCCESS;
  } else {
    return invoke(entry, args...);
  }
}

// "vk: <command>: not bound", with ErrNotBound as its cause.
Error notBound(std::string_view command);

// What an operation that returns no error gets from an entry the loader left
// unbound, in place of the call: a command that returns nothing is skipped.
inline constexpr VkResult notBoundResult = VK_ERROR_EXTENSION_NOT_PRESENT;

// Calls the entry unless it is unbound. Every call of the wrapper goes through
// here, check, release or listQuery, so none goes through an empty entry.
template <auto& entry, class... Args>
VkResult call(Args... args) {
  if (!entry) return notBoundResult;
  return callBound<entry>(args...);
}

// Calls a command that destroys or frees, skipping it when the loader gave no
// entry: the releases after it must still run.
template <auto& entry, class... Args>
void release(Args... args) {
  if (entry) callBound<entry>(args...);
}

// The binding steps, as vulkan/wrapper_commands.def groups their commands.
enum class Step { Global, Instance, Device };

// "vk: <command>: not bound" for the first command of step that the wrapper
// calls and the loader left unbound although it had to give it: a command of
// a core version, or of an extension among extensions (vulkan/commands.def
// says which each is). Every binding step ends with it, so the operations
// that return no error can rely on their entries; the others also check
// their entry at the call.
Error unbound(Step step, const std::vector<std::string>& extensions = {});

// Whether name is among the extensions.
bool enabled(const std::vector<std::string>& extensions, std::string_view name);

// Calls the entry; its result as an error named after the command, or
// "vk: <command>: not bound" when the loader left the entry unbound.
template <auto& entry, class... Args>
Error check(Args... args) {
  if (!entry) return notBound(commandName<entry>);
  return asError(callBound<entry>(args...), commandName<entry>);
}

// The wrapper's refusal to call the command: "vk: <command>: <why>".
template <auto& entry>
Error refuse(std::string_view why) {
  const std::string_view name = commandName<entry>;
  return Error::New(
      base::Format("vk: %.*s: %.*s", int(name.size()), name.data(), int(why.size()), why.data()));
}

// Longer lists than any driver reports are refused rather than allocated.
inline constexpr uint32_t maxListLength = 1 << 16;

// Vulkan's two-call list queries: entry(args..., count, list), the count, then
// the list into entries of T, which has the layout of the command's own type.
// A failing count call makes no second call. A count of 0 is an empty list,
// unless emptyIsError, which also refuses a list call that writes back none. A
// second call that writes back a smaller count shortens the list.
// keepIncomplete returns the entries written, with the "(list)" error, when
// the list call reports VK_INCOMPLETE; after any other failure the entries are
// not the driver's, so the list is empty.
struct ListRules {
  bool emptyIsError = false;
  bool keepIncomplete = false;
};

// Any pointer the list parameter of a command takes, from the list's entries.
struct ListPointer {
  void* entries;
  template <class U>
  operator U*() const {
    return static_cast<U*>(entries);
  }
};

template <class T, auto& entry, class... Args>
Ret<std::vector<T>> listQuery(ListRules rules, Args... args) {
  const std::string_view command = commandName<entry>;
  if (!entry) return {{}, notBound(commandName<entry>)};
  uint32_t count = 0;
  if (VkResult r = callBound<entry>(args..., &count, ListPointer{nullptr}); r != VK_SUCCESS) {
    return {{}, asError(r, command, "(count)")};
  }
  if (count == 0 && !rules.emptyIsError) return {};
  if (count == 0 || count > maxListLength) {
    return {{},
            Error::New(base::Format("vk: %.*s(count): %u entries", int(command.size()),
                                    command.data(), count))};
  }
  std::vector<T> list(count);
  VkResult r = callBound<entry>(args..., &count, ListPointer{list.data()});
  if (count < list.size()) list.resize(count);
  if (list.empty() && rules.emptyIsError) {
    return {
        {},
        Error::New(base::Format("vk: %.*s(list): 0 entries", int(command.size()), command.data()))};
  }
  if (r != VK_SUCCESS && !(r == VK_INCOMPLETE && rules.keepIncomplete)) {
    return {{}, asError(r, command, "(list)")};
  }
  return {std::move(list), asError(r, command, "(list)")};
}

// A NUL-terminated form of text that lives as long as text does (a
// std::string always keeps a zero byte after its contents).
inline const char* cstr(const std::string& text) { return text.c_str(); }

// Pointers to the NUL-terminated texts, in order; an empty list gives an empty
// result, which callers pass as a null pointer with a count of 0.
std::vector<const char*> cstrArray(const std::vector<std::string>& texts);

// The bytes before the first zero byte of a name Vulkan filled in, or all of
// them when there is none.
template <size_t N>
std::string goStr(const char (&bytes)[N]) {
  return std::string(bytes, strnlen(bytes, N));
}

// The first element of a list, or null for an empty one, as Vulkan wants it.
template <class T>
auto dataOrNull(T& list) {
  return list.empty() ? nullptr : list.data();
}

}  // namespace varn::vk
