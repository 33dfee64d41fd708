// The wrapper layer: Vulkan's objects as plain handle values, each operation a
// member of the handle Vulkan dispatches it on. An operation fills its Vulkan
// record completely, calls one command entry and returns its results with an
// error value that is null on success; on failure the other results are null
// or zero. Nothing here keeps state, prints or ends the process.
//
// Members are declared here, grouped by the source file that defines them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../base/error.h"

namespace varn::vk {

using Error = base::Error;

// A value together with the error of the operation that made it.
template <class T>
struct [[nodiscard]] Ret {
  T value{};
  Error err;
};

// Result codes. Only the named ones below have a text of their own.
enum Result : int32_t {
  Success = 0,
  NotReady = 1,
  Timeout = 2,
  EventSet = 3,
  EventReset = 4,
  Incomplete = 5,
  ErrorOutOfHostMem = -1,
  ErrorOutOfDeviceMem = -2,
  ErrorInitFailed = -3,
  ErrorDeviceLost = -4,
  ErrorExtNotPresent = -7,
  ErrorFeatureNotPresent = -8,
  ErrorIncompatibleDriver = -9,
  SuboptimalKHR = 1000001003,
  ErrorOutOfDateKHR = -1000001004,
};

// True only for Success: status codes such as SuboptimalKHR are not Ok.
constexpr bool Ok(Result r) { return r == Success; }
// "VK_SUCCESS" and the other names, else "VkResult(%d)".
std::string String(Result r);
// The result an error was made from ("vkQueueSubmit: VK_ERROR_DEVICE_LOST"
// gives ErrorDeviceLost), looking through its causes; Success for no error
// and for one the wrapper raised itself ("vk: ...").
Result ResultOf(const Error& err);

enum Format : uint32_t {
  FormatUndefined = 0,
  FormatR8G8B8A8Unorm = 37,
  FormatB8G8R8A8Unorm = 44,
  FormatB8G8R8A8Srgb = 50,
  FormatR32Sfloat = 100,
  FormatR32G32Sfloat = 103,
  FormatR32G32B32Sfloat = 106,
  FormatR32G32B32A32Sfloat = 109,
  FormatD32Sfloat = 126,
  FormatD24UnormS8Uint = 129,
};

enum ImageLayout : uint32_t {
  LayoutUndefined = 0,
  LayoutGeneral = 1,
  LayoutColorAttachmentOptimal = 2,
  LayoutDepthStencilAttachmentOptimal = 3,
  LayoutShaderReadOnlyOptimal = 5,
  LayoutTransferSrcOptimal = 6,
  LayoutTransferDstOptimal = 7,
  LayoutPresentSrcKHR = 1000001002,
};

enum PresentMode : uint32_t {
  PresentModeImmediate = 0,
  PresentModeMailbox = 1,
  PresentModeFIFO = 2,
  PresentModeFIFORelaxed = 3,
};

enum DescriptorType : uint32_t {
  DescriptorCombinedImageSampler = 1,
  DescriptorUniformBuffer = 6,
  DescriptorStorageBuffer = 7,
};

enum PhysicalDeviceType : uint32_t {
  DeviceTypeOther = 0,
  DeviceTypeIntegratedGPU = 1,
  DeviceTypeDiscreteGPU = 2,
  DeviceTypeVirtualGPU = 3,
  DeviceTypeCPU = 4,
};

// "Integrated GPU", "Discrete GPU", "Virtual GPU", "CPU", else "Other".
std::string_view String(PhysicalDeviceType type);

enum DeviceSize : uint64_t {
  WholeSize = ~0ull,
};

// API versions in Vulkan's packing: variant 0, major 1, patch 0.
inline constexpr uint32_t APIVersion10 = (1u << 22) | (0u << 12);
inline constexpr uint32_t APIVersion11 = (1u << 22) | (1u << 12);
inline constexpr uint32_t APIVersion12 = (1u << 22) | (2u << 12);
inline constexpr uint32_t APIVersion13 = (1u << 22) | (3u << 12);

// Flags and small enumerations travel as plain 32-bit values.
// Queue flags.
inline constexpr uint32_t QueueGraphicsBit = 1;
inline constexpr uint32_t QueueComputeBit = 2;
inline constexpr uint32_t QueueTransferBit = 4;
// Image usage.
inline constexpr uint32_t ImageUsageTransferSrc = 1;
inline constexpr uint32_t ImageUsageTransferDst = 2;
inline constexpr uint32_t ImageUsageSampled = 4;
inline constexpr uint32_t ImageUsageColorAttachment = 16;
inline constexpr uint32_t ImageUsageDepthStencilAttachment = 32;
// Buffer usage.
inline constexpr uint32_t BufferUsageTransferSrc = 1;
inline constexpr uint32_t BufferUsageTransferDst = 2;
inline constexpr uint32_t BufferUsageUniformBuffer = 16;
inline constexpr uint32_t BufferUsageStorageBuffer = 32;
inline constexpr uint32_t BufferUsageIndexBuffer = 64;
inline constexpr uint32_t BufferUsageVertexBuffer = 128;
// Memory properties.
inline constexpr uint32_t MemoryDeviceLocal = 1;
inline constexpr uint32_t MemoryHostVisible = 2;
inline constexpr uint32_t MemoryHostCoherent = 4;
// Sample counts.
inline constexpr uint32_t SampleCount1 = 1;
// Pipeline stages.
inline constexpr uint32_t StageTopOfPipe = 1;
inline constexpr uint32_t StageVertexShader = 8;
inline constexpr uint32_t StageFragmentShader = 128;
inline constexpr uint32_t StageEarlyFragmentTests = 256;
inline constexpr uint32_t StageColorAttachmentOutput = 1024;
inline constexpr uint32_t StageTransfer = 4096;
inline constexpr uint32_t StageBottomOfPipe = 8192;
// Access masks.
inline constexpr uint32_t AccessShaderRead = 32;
inline constexpr uint32_t AccessColorAttachmentWrite = 256;
inline constexpr uint32_t AccessDepthStencilAttachmentWrite = 1024;
inline constexpr uint32_t AccessTransferRead = 2048;
inline constexpr uint32_t AccessTransferWrite = 4096;
// Image aspects.
inline constexpr uint32_t AspectColor = 1;
inline constexpr uint32_t AspectDepth = 2;
// Shader stages.
inline constexpr uint32_t ShaderStageVertex = 1;
inline constexpr uint32_t ShaderStageFragment = 16;
// Vertex input rates.
inline constexpr uint32_t VertexInputRateVertex = 0;
inline constexpr uint32_t VertexInputRateInstance = 1;
// Primitive topology.
inline constexpr uint32_t TopologyTriangleList = 3;
// Polygon modes.
inline constexpr uint32_t PolygonFill = 0;
inline constexpr uint32_t PolygonLine = 1;
// Cull modes.
inline constexpr uint32_t CullNone = 0;
inline constexpr uint32_t CullFront = 1;
inline constexpr uint32_t CullBack = 2;
// Front faces.
inline constexpr uint32_t FrontFaceCounterClockwise = 0;
inline constexpr uint32_t FrontFaceClockwise = 1;
// Compare operations.
inline constexpr uint32_t CompareNever = 0;
inline constexpr uint32_t CompareLess = 1;
inline constexpr uint32_t CompareLessOrEqual = 3;
inline constexpr uint32_t CompareGreaterOrEqual = 6;
inline constexpr uint32_t CompareAlways = 7;
// Index types.
inline constexpr uint32_t IndexTypeUint16 = 0;
inline constexpr uint32_t IndexTypeUint32 = 1;
// Attachment load operations.
inline constexpr uint32_t AttachmentLoadOpLoad = 0;
inline constexpr uint32_t AttachmentLoadOpClear = 1;
inline constexpr uint32_t AttachmentLoadOpDontCare = 2;
// Attachment store operations.
inline constexpr uint32_t AttachmentStoreOpStore = 0;
inline constexpr uint32_t AttachmentStoreOpDontCare = 1;
// Pipeline bind points.
inline constexpr uint32_t BindPointGraphics = 0;
// Subpass contents.
inline constexpr uint32_t SubpassContentsInline = 0;
// External subpass.
inline constexpr uint32_t SubpassExternal = 0xFFFFFFFF;
// Command buffers.
inline constexpr uint32_t CommandBufferOneTimeSubmit = 1;
// Command pool creation.
inline constexpr uint32_t CommandPoolResetCommandBuffer = 2;
// Fence creation.
inline constexpr uint32_t FenceCreateSignaled = 1;
// Sharing modes.
inline constexpr uint32_t SharingModeExclusive = 0;
// Composite alpha.
inline constexpr uint32_t CompositeAlphaOpaque = 1;
// Surface transforms.
inline constexpr uint32_t SurfaceTransformIdentity = 1;
// Image types and views.
inline constexpr uint32_t ImageType2D = 1;
inline constexpr uint32_t ImageViewType2D = 1;
inline constexpr uint32_t ImageTilingOptimal = 0;
// Dynamic states.
inline constexpr uint32_t DynamicStateViewport = 0;
inline constexpr uint32_t DynamicStateScissor = 1;
// Colour spaces.
inline constexpr uint32_t ColorSpaceSRGBNonlinear = 0;
// Sampler filters and mipmap modes.
inline constexpr uint32_t FilterNearest = 0;
inline constexpr uint32_t FilterLinear = 1;
inline constexpr uint32_t SamplerMipmapModeNearest = 0;
inline constexpr uint32_t SamplerMipmapModeLinear = 1;
// Sampler address modes.
inline constexpr uint32_t SamplerAddressModeRepeat = 0;
inline constexpr uint32_t SamplerAddressModeMirroredRepeat = 1;
inline constexpr uint32_t SamplerAddressModeClampToEdge = 2;
inline constexpr uint32_t SamplerAddressModeClampToBorder = 3;
// Border colours.
inline constexpr uint32_t BorderColorFloatOpaqueBlack = 2;
inline constexpr uint32_t BorderColorIntOpaqueBlack = 3;

// Non-dispatchable handles: 64-bit values, 0 being null. They own nothing.
template <class Tag>
struct Handle {
  uint64_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(Handle, Handle) = default;
};
using CommandPool = Handle<struct CommandPoolTag>;
using RenderPass = Handle<struct RenderPassTag>;
using Framebuffer = Handle<struct FramebufferTag>;
using DeviceMemory = Handle<struct DeviceMemoryTag>;
using Image = Handle<struct ImageTag>;
using ImageView = Handle<struct ImageViewTag>;
using SurfaceKHR = Handle<struct SurfaceKHRTag>;
using SwapchainKHR = Handle<struct SwapchainKHRTag>;
using Semaphore = Handle<struct SemaphoreTag>;
using Fence = Handle<struct FenceTag>;

struct Extent2D {
  uint32_t Width = 0;
  uint32_t Height = 0;
  friend bool operator==(Extent2D, Extent2D) = default;
};

struct Offset2D {
  int32_t X = 0;
  int32_t Y = 0;
};

struct Rect2D {
  Offset2D Offset;
  Extent2D Extent;
};

// Records Vulkan writes into: laid out exactly as the Vulkan records.
struct QueueFamilyProperties {
  uint32_t QueueFlags = 0;
  uint32_t QueueCount = 0;
  uint32_t TimestampValidBits = 0;
  uint32_t MinImageTransferGranularity[3] = {};
};

struct MemoryRequirements {
  DeviceSize Size{};
  DeviceSize Alignment{};
  uint32_t MemoryTypeBits = 0;
};

struct SurfaceCapabilities {
  uint32_t MinImageCount = 0;
  uint32_t MaxImageCount = 0;  // 0: no upper limit
  Extent2D CurrentExtent;
  Extent2D MinImageExtent;
  Extent2D MaxImageExtent;
  uint32_t MaxImageArrayLayers = 0;
  uint32_t SupportedTransforms = 0;
  uint32_t CurrentTransform = 0;
  uint32_t SupportedCompositeAlpha = 0;
  uint32_t SupportedUsageFlags = 0;
};

struct SurfaceFormat {
  vk::Format Format{};
  uint32_t ColorSpace = 0;
};

// A VkClearValue: four colour floats, or a depth float and a stencil value.
struct alignas(4) ClearValue {
  uint8_t Bytes[16] = {};
};

// The caller's choices; everything else in the Vulkan records is fixed.
struct InstanceConfig {
  std::string ApplicationName;
  std::string EngineName;
  uint32_t APIVersion = 0;  // 0: APIVersion13
  std::vector<std::string> Layers;
  std::vector<std::string> Extensions;
};

struct DeviceConfig {
  uint32_t GraphicsFamily = 0;
  std::vector<std::string> Extensions;
};

struct DeviceInfo {
  std::string Name;
  PhysicalDeviceType Type{};
  uint32_t APIVersion = 0;
  uint32_t DriverVersion = 0;
  uint32_t VendorID = 0;
  uint32_t DeviceID = 0;
};

// The largest images the device renders into: a swapchain, a depth image or a
// framebuffer past these is invalid.
struct DeviceLimits {
  uint32_t MaxImageDimension2D = 0;
  uint32_t MaxFramebufferWidth = 0;
  uint32_t MaxFramebufferHeight = 0;
};

// An image and the memory bound to it at offset 0, owned by this image alone.
struct AllocImage {
  vk::Image Image;
  DeviceMemory Memory;
};

struct SwapchainConfig {
  SurfaceKHR Surface;
  uint32_t MinImageCount = 0;
  vk::Format Format{};
  uint32_t ColorSpace = 0;
  Extent2D Extent;
  vk::PresentMode PresentMode{};
  uint32_t PreTransform = 0;
  SwapchainKHR Old;
};

// An acquired image index and the raw result: the caller tells
// SuboptimalKHR and ErrorOutOfDateKHR apart from failures.
struct [[nodiscard]] Acquired {
  uint32_t index = 0;
  Result result = Success;
};

struct CommandBuffer {
  uintptr_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(CommandBuffer, CommandBuffer) = default;

  // command.cpp
  Error Begin(uint32_t flags) const;
  Error End() const;
  Error Reset() const;
  void BeginRenderPass(RenderPass pass, Framebuffer framebuffer, Rect2D area,
                       std::span<const ClearValue> clears) const;
  void EndRenderPass() const;
};

// Null semaphores and a null fence are left out of the submission.
struct SubmitConfig {
  Semaphore Wait;
  uint32_t WaitStage = 0;
  CommandBuffer Command;
  Semaphore Signal;
  vk::Fence Fence;
};

struct Queue {
  uintptr_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(Queue, Queue) = default;

  // sync.cpp
  Error Submit(const SubmitConfig& config) const;
  // swapchain.cpp; wait may be null.
  Result Present(SwapchainKHR swapchain, uint32_t index, Semaphore wait) const;
};

struct PhysicalDevice;

struct Device {
  uintptr_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(Device, Device) = default;

  // device.cpp
  void Destroy() const;

  // memory.cpp; physical must be the device this one was created from.
  Ret<DeviceMemory> allocate(PhysicalDevice physical, const MemoryRequirements& requirements,
                             uint32_t properties) const;
  Ret<AllocImage> CreateImage2DMips(PhysicalDevice physical, Format format, Extent2D extent,
                                    uint32_t usage, uint32_t mipLevels) const;
  Ret<AllocImage> CreateImage2D(PhysicalDevice physical, Format format, Extent2D extent,
                                uint32_t usage) const;
  void DestroyImage(AllocImage image) const;
  Ret<ImageView> CreateImageViewMips(Image image, Format format, uint32_t aspect,
                                     uint32_t levelCount) const;
  Ret<ImageView> CreateImageView(Image image, Format format, uint32_t aspect) const;
  void DestroyImageView(ImageView view) const;

  // swapchain.cpp
  Ret<SwapchainKHR> CreateSwapchain(const SwapchainConfig& config) const;
  Ret<std::vector<Image>> SwapchainImages(SwapchainKHR swapchain) const;
  void DestroySwapchain(SwapchainKHR swapchain) const;
  Acquired AcquireNextImage(SwapchainKHR swapchain, Semaphore signal, uint64_t timeout) const;

  // pipeline.cpp
  Ret<RenderPass> CreateColorDepthRenderPass(Format color, Format depth) const;
  void DestroyRenderPass(RenderPass pass) const;
  Ret<Framebuffer> CreateFramebuffer(RenderPass pass, std::span<const ImageView> attachments,
                                     Extent2D extent) const;
  void DestroyFramebuffer(Framebuffer framebuffer) const;

  // command.cpp
  Ret<CommandPool> CreateCommandPool(uint32_t family) const;
  void DestroyCommandPool(CommandPool pool) const;
  Ret<std::vector<CommandBuffer>> AllocateCommandBuffers(CommandPool pool, uint32_t count) const;

  // sync.cpp
  Ret<Semaphore> CreateSemaphore() const;
  void DestroySemaphore(Semaphore semaphore) const;
  Ret<Fence> CreateFence(bool signaled) const;
  void DestroyFence(Fence fence) const;
  Error WaitFence(Fence fence, uint64_t timeout) const;
  Error ResetFence(Fence fence) const;
  Error WaitIdle() const;
};

struct [[nodiscard]] DeviceAndQueue {
  Device device;
  Queue queue;
  Error err;
};

struct PhysicalDevice {
  uintptr_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(PhysicalDevice, PhysicalDevice) = default;

  // instance.cpp
  DeviceInfo Info() const;
  DeviceLimits Limits() const;
  std::vector<QueueFamilyProperties> QueueFamilies() const;
  // The first family that can draw.
  Ret<uint32_t> GraphicsFamily() const;

  // device.cpp
  DeviceAndQueue CreateDevice(const DeviceConfig& config) const;

  // memory.cpp: the lowest allowed memory type that has every required property.
  Ret<uint32_t> memoryTypeIndex(uint32_t typeBits, uint32_t properties) const;

  // surface.cpp
  // A failing query reads as no support.
  bool SurfaceSupport(uint32_t family, SurfaceKHR surface) const;
  Ret<vk::SurfaceCapabilities> SurfaceCapabilities(SurfaceKHR surface) const;
  Ret<std::vector<SurfaceFormat>> SurfaceFormats(SurfaceKHR surface) const;
  Ret<std::vector<PresentMode>> SurfacePresentModes(SurfaceKHR surface) const;
};

struct Instance {
  uintptr_t handle = 0;
  explicit operator bool() const { return handle != 0; }
  friend bool operator==(Instance, Instance) = default;

  // instance.cpp
  void Destroy() const;
  Ret<std::vector<PhysicalDevice>> EnumeratePhysicalDevices() const;

  // surface.cpp
  void DestroySurface(SurfaceKHR surface) const;
};

// The cause of "vk: <command>: not bound": the entry of a command the wrapper
// calls is empty, because the loader did not give it (no Load before
// CreateInstance, no device yet, an extension the instance or the device was
// not made with, a broken loader). Every operation that returns an error
// returns this one instead of calling through the empty entry; one that
// returns a Result returns ErrorExtNotPresent, and one that returns nothing
// does nothing. Load, CreateInstance and CreateDevice also return it when
// their step left a core command the wrapper calls unbound, or one of an
// extension they were asked to enable. (After a second instance or device,
// an entry its lookups did not return still holds the earlier object's
// function: check the extensions you enabled, not the entries.)
extern const Error ErrNotBound;

// vk.cpp: opens the Vulkan library and binds the global commands; "vk: %w"
// with the loader's error as the cause.
Error Load();

// instance.cpp: binds the instance-level commands once the instance exists.
// When one the wrapper calls is not bound, the instance is destroyed again.
Ret<Instance> CreateInstance(const InstanceConfig& config);

// helpers.cpp
ClearValue ClearColor(float red, float green, float blue, float alpha);
ClearValue ClearDepthStencil(float depth, uint32_t stencil);

}  // namespace varn::vk
