/*
 * Ties the wrapper's constants, handles and records to Vulkan's at compile time, then supplies
 * run-time helpers for results, errors and missing commands. The assertions let other files cast
 * values, arrays and records straight to Vulkan's types without conversion tables, as a mismatch
 * stops the build. At run time asError turns a VkResult into an Error, naming it with String and
 * keeping the number for ResultOf. Load runs the loader first and then unbound, which looks for
 * null entry points and reports the first through notBound. To decide whether a null one matters,
 * unbound asks guardOf which version or extension declares the command.
 */
#include <algorithm>
#include "base/error.h"

#include "vk/internal.h"
#include "vulkan/loader.h"

namespace varn::vk {

// Every named constant equals its Vulkan enumerant.
#define VARN_SAME_VALUE(ours, theirs) \
  static_assert(static_cast<int64_t>(ours) == static_cast<int64_t>(theirs));
// Both sides are widened to int64_t so that signed and unsigned constants compare by value:
// VK_ERROR_DEVICE_LOST stays -4, and VK_SUBPASS_EXTERNAL, a 32-bit ~0, becomes 4294967295.
// VK_WHOLE_SIZE, a 64-bit ~0, becomes -1, so an unsigned 32-bit WholeSize would fail here. Nothing
// checks that the list is complete: a constant added to the wrapper needs its own line, or a wrong
// value could reach Vulkan unnoticed through casts such as VkFormat(color).
VARN_SAME_VALUE(stApplicationInfo, VK_STRUCTURE_TYPE_APPLICATION_INFO)
VARN_SAME_VALUE(stInstanceCreateInfo, VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO)
VARN_SAME_VALUE(stDeviceQueueCreateInfo, VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO)
VARN_SAME_VALUE(stDeviceCreateInfo, VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO)
VARN_SAME_VALUE(stSubmitInfo, VK_STRUCTURE_TYPE_SUBMIT_INFO)
VARN_SAME_VALUE(stMemoryAllocateInfo, VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO)
VARN_SAME_VALUE(stFenceCreateInfo, VK_STRUCTURE_TYPE_FENCE_CREATE_INFO)
VARN_SAME_VALUE(stSemaphoreCreateInfo, VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO)
VARN_SAME_VALUE(stBufferCreateInfo, VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO)
VARN_SAME_VALUE(stImageCreateInfo, VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO)
VARN_SAME_VALUE(stImageViewCreateInfo, VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO)
VARN_SAME_VALUE(stShaderModuleCreateInfo, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineShaderStageCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineVertexInputStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineInputAssemblyStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineViewportStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineRasterizationStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineMultisampleStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineDepthStencilStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineColorBlendStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineDynamicStateCreateInfo,
                VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO)
VARN_SAME_VALUE(stGraphicsPipelineCreateInfo, VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO)
VARN_SAME_VALUE(stPipelineLayoutCreateInfo, VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO)
VARN_SAME_VALUE(stSamplerCreateInfo, VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO)
VARN_SAME_VALUE(stDescriptorSetLayoutCreateInfo,
                VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO)
VARN_SAME_VALUE(stDescriptorPoolCreateInfo, VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO)
VARN_SAME_VALUE(stDescriptorSetAllocateInfo, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO)
VARN_SAME_VALUE(stWriteDescriptorSet, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET)
VARN_SAME_VALUE(stFramebufferCreateInfo, VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO)
VARN_SAME_VALUE(stRenderPassCreateInfo, VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO)
VARN_SAME_VALUE(stCommandPoolCreateInfo, VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO)
VARN_SAME_VALUE(stCommandBufferAllocateInfo, VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO)
VARN_SAME_VALUE(stCommandBufferBeginInfo, VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO)
VARN_SAME_VALUE(stRenderPassBeginInfo, VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO)
VARN_SAME_VALUE(stImageMemoryBarrier, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER)
VARN_SAME_VALUE(stSwapchainCreateInfoKHR, VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR)
VARN_SAME_VALUE(stPresentInfoKHR, VK_STRUCTURE_TYPE_PRESENT_INFO_KHR)
VARN_SAME_VALUE(stDebugUtilsMessengerCreateInfoEXT,
                VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT)
VARN_SAME_VALUE(Success, VK_SUCCESS)
VARN_SAME_VALUE(NotReady, VK_NOT_READY)
VARN_SAME_VALUE(Timeout, VK_TIMEOUT)
VARN_SAME_VALUE(EventSet, VK_EVENT_SET)
VARN_SAME_VALUE(EventReset, VK_EVENT_RESET)
VARN_SAME_VALUE(Incomplete, VK_INCOMPLETE)
VARN_SAME_VALUE(ErrorOutOfHostMem, VK_ERROR_OUT_OF_HOST_MEMORY)
VARN_SAME_VALUE(ErrorOutOfDeviceMem, VK_ERROR_OUT_OF_DEVICE_MEMORY)
VARN_SAME_VALUE(ErrorInitFailed, VK_ERROR_INITIALIZATION_FAILED)
VARN_SAME_VALUE(ErrorDeviceLost, VK_ERROR_DEVICE_LOST)
VARN_SAME_VALUE(ErrorExtNotPresent, VK_ERROR_EXTENSION_NOT_PRESENT)
VARN_SAME_VALUE(ErrorFeatureNotPresent, VK_ERROR_FEATURE_NOT_PRESENT)
VARN_SAME_VALUE(ErrorIncompatibleDriver, VK_ERROR_INCOMPATIBLE_DRIVER)
VARN_SAME_VALUE(SuboptimalKHR, VK_SUBOPTIMAL_KHR)
VARN_SAME_VALUE(ErrorOutOfDateKHR, VK_ERROR_OUT_OF_DATE_KHR)
VARN_SAME_VALUE(FormatUndefined, VK_FORMAT_UNDEFINED)
VARN_SAME_VALUE(FormatR8G8B8A8Unorm, VK_FORMAT_R8G8B8A8_UNORM)
VARN_SAME_VALUE(FormatB8G8R8A8Unorm, VK_FORMAT_B8G8R8A8_UNORM)
VARN_SAME_VALUE(FormatB8G8R8A8Srgb, VK_FORMAT_B8G8R8A8_SRGB)
VARN_SAME_VALUE(FormatR32Sfloat, VK_FORMAT_R32_SFLOAT)
VARN_SAME_VALUE(FormatR32G32Sfloat, VK_FORMAT_R32G32_SFLOAT)
VARN_SAME_VALUE(FormatR32G32B32Sfloat, VK_FORMAT_R32G32B32_SFLOAT)
VARN_SAME_VALUE(FormatR32G32B32A32Sfloat, VK_FORMAT_R32G32B32A32_SFLOAT)
VARN_SAME_VALUE(FormatD32Sfloat, VK_FORMAT_D32_SFLOAT)
VARN_SAME_VALUE(FormatD24UnormS8Uint, VK_FORMAT_D24_UNORM_S8_UINT)
VARN_SAME_VALUE(LayoutUndefined, VK_IMAGE_LAYOUT_UNDEFINED)
VARN_SAME_VALUE(LayoutGeneral, VK_IMAGE_LAYOUT_GENERAL)
VARN_SAME_VALUE(LayoutColorAttachmentOptimal, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)
VARN_SAME_VALUE(LayoutDepthStencilAttachmentOptimal,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
VARN_SAME_VALUE(LayoutShaderReadOnlyOptimal, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
VARN_SAME_VALUE(LayoutTransferSrcOptimal, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)
VARN_SAME_VALUE(LayoutTransferDstOptimal, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)
VARN_SAME_VALUE(LayoutPresentSrcKHR, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
VARN_SAME_VALUE(PresentModeImmediate, VK_PRESENT_MODE_IMMEDIATE_KHR)
VARN_SAME_VALUE(PresentModeMailbox, VK_PRESENT_MODE_MAILBOX_KHR)
VARN_SAME_VALUE(PresentModeFIFO, VK_PRESENT_MODE_FIFO_KHR)
VARN_SAME_VALUE(PresentModeFIFORelaxed, VK_PRESENT_MODE_FIFO_RELAXED_KHR)
VARN_SAME_VALUE(DeviceTypeOther, VK_PHYSICAL_DEVICE_TYPE_OTHER)
VARN_SAME_VALUE(DeviceTypeIntegratedGPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)
VARN_SAME_VALUE(DeviceTypeDiscreteGPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
VARN_SAME_VALUE(DeviceTypeVirtualGPU, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU)
VARN_SAME_VALUE(DeviceTypeCPU, VK_PHYSICAL_DEVICE_TYPE_CPU)
VARN_SAME_VALUE(DescriptorCombinedImageSampler, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
VARN_SAME_VALUE(DescriptorUniformBuffer, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
VARN_SAME_VALUE(DescriptorStorageBuffer, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
VARN_SAME_VALUE(WholeSize, VK_WHOLE_SIZE)
VARN_SAME_VALUE(QueueGraphicsBit, VK_QUEUE_GRAPHICS_BIT)
VARN_SAME_VALUE(QueueComputeBit, VK_QUEUE_COMPUTE_BIT)
VARN_SAME_VALUE(QueueTransferBit, VK_QUEUE_TRANSFER_BIT)
VARN_SAME_VALUE(ImageUsageTransferSrc, VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
VARN_SAME_VALUE(ImageUsageTransferDst, VK_IMAGE_USAGE_TRANSFER_DST_BIT)
VARN_SAME_VALUE(ImageUsageSampled, VK_IMAGE_USAGE_SAMPLED_BIT)
VARN_SAME_VALUE(ImageUsageColorAttachment, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
VARN_SAME_VALUE(ImageUsageDepthStencilAttachment, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)
VARN_SAME_VALUE(BufferUsageTransferSrc, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)
VARN_SAME_VALUE(BufferUsageTransferDst, VK_BUFFER_USAGE_TRANSFER_DST_BIT)
VARN_SAME_VALUE(BufferUsageUniformBuffer, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)
VARN_SAME_VALUE(BufferUsageStorageBuffer, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)
VARN_SAME_VALUE(BufferUsageIndexBuffer, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)
VARN_SAME_VALUE(BufferUsageVertexBuffer, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)
VARN_SAME_VALUE(MemoryDeviceLocal, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)
VARN_SAME_VALUE(MemoryHostVisible, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
VARN_SAME_VALUE(MemoryHostCoherent, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
VARN_SAME_VALUE(SampleCount1, VK_SAMPLE_COUNT_1_BIT)
VARN_SAME_VALUE(StageTopOfPipe, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
VARN_SAME_VALUE(StageVertexShader, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT)
VARN_SAME_VALUE(StageFragmentShader, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT)
VARN_SAME_VALUE(StageEarlyFragmentTests, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT)
VARN_SAME_VALUE(StageColorAttachmentOutput, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)
VARN_SAME_VALUE(StageTransfer, VK_PIPELINE_STAGE_TRANSFER_BIT)
VARN_SAME_VALUE(StageBottomOfPipe, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT)
VARN_SAME_VALUE(AccessShaderRead, VK_ACCESS_SHADER_READ_BIT)
VARN_SAME_VALUE(AccessColorAttachmentWrite, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT)
VARN_SAME_VALUE(AccessDepthStencilAttachmentWrite, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT)
VARN_SAME_VALUE(AccessTransferRead, VK_ACCESS_TRANSFER_READ_BIT)
VARN_SAME_VALUE(AccessTransferWrite, VK_ACCESS_TRANSFER_WRITE_BIT)
VARN_SAME_VALUE(AspectColor, VK_IMAGE_ASPECT_COLOR_BIT)
VARN_SAME_VALUE(AspectDepth, VK_IMAGE_ASPECT_DEPTH_BIT)
VARN_SAME_VALUE(ShaderStageVertex, VK_SHADER_STAGE_VERTEX_BIT)
VARN_SAME_VALUE(ShaderStageFragment, VK_SHADER_STAGE_FRAGMENT_BIT)
VARN_SAME_VALUE(VertexInputRateVertex, VK_VERTEX_INPUT_RATE_VERTEX)
VARN_SAME_VALUE(VertexInputRateInstance, VK_VERTEX_INPUT_RATE_INSTANCE)
VARN_SAME_VALUE(TopologyTriangleList, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)
VARN_SAME_VALUE(PolygonFill, VK_POLYGON_MODE_FILL)
VARN_SAME_VALUE(PolygonLine, VK_POLYGON_MODE_LINE)
VARN_SAME_VALUE(CullNone, VK_CULL_MODE_NONE)
VARN_SAME_VALUE(CullFront, VK_CULL_MODE_FRONT_BIT)
VARN_SAME_VALUE(CullBack, VK_CULL_MODE_BACK_BIT)
VARN_SAME_VALUE(FrontFaceCounterClockwise, VK_FRONT_FACE_COUNTER_CLOCKWISE)
VARN_SAME_VALUE(FrontFaceClockwise, VK_FRONT_FACE_CLOCKWISE)
VARN_SAME_VALUE(CompareNever, VK_COMPARE_OP_NEVER)
VARN_SAME_VALUE(CompareLess, VK_COMPARE_OP_LESS)
VARN_SAME_VALUE(CompareLessOrEqual, VK_COMPARE_OP_LESS_OR_EQUAL)
VARN_SAME_VALUE(CompareGreaterOrEqual, VK_COMPARE_OP_GREATER_OR_EQUAL)
VARN_SAME_VALUE(CompareAlways, VK_COMPARE_OP_ALWAYS)
VARN_SAME_VALUE(IndexTypeUint16, VK_INDEX_TYPE_UINT16)
VARN_SAME_VALUE(IndexTypeUint32, VK_INDEX_TYPE_UINT32)
VARN_SAME_VALUE(AttachmentLoadOpLoad, VK_ATTACHMENT_LOAD_OP_LOAD)
VARN_SAME_VALUE(AttachmentLoadOpClear, VK_ATTACHMENT_LOAD_OP_CLEAR)
VARN_SAME_VALUE(AttachmentLoadOpDontCare, VK_ATTACHMENT_LOAD_OP_DONT_CARE)
VARN_SAME_VALUE(AttachmentStoreOpStore, VK_ATTACHMENT_STORE_OP_STORE)
VARN_SAME_VALUE(AttachmentStoreOpDontCare, VK_ATTACHMENT_STORE_OP_DONT_CARE)
VARN_SAME_VALUE(BindPointGraphics, VK_PIPELINE_BIND_POINT_GRAPHICS)
VARN_SAME_VALUE(SubpassContentsInline, VK_SUBPASS_CONTENTS_INLINE)
VARN_SAME_VALUE(SubpassExternal, VK_SUBPASS_EXTERNAL)
VARN_SAME_VALUE(commandBufferLevelPrimary, VK_COMMAND_BUFFER_LEVEL_PRIMARY)
VARN_SAME_VALUE(CommandBufferOneTimeSubmit, VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT)
VARN_SAME_VALUE(CommandPoolResetCommandBuffer, VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT)
VARN_SAME_VALUE(FenceCreateSignaled, VK_FENCE_CREATE_SIGNALED_BIT)
VARN_SAME_VALUE(SharingModeExclusive, VK_SHARING_MODE_EXCLUSIVE)
VARN_SAME_VALUE(CompositeAlphaOpaque, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
VARN_SAME_VALUE(SurfaceTransformIdentity, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
VARN_SAME_VALUE(ImageType2D, VK_IMAGE_TYPE_2D)
VARN_SAME_VALUE(ImageViewType2D, VK_IMAGE_VIEW_TYPE_2D)
VARN_SAME_VALUE(ImageTilingOptimal, VK_IMAGE_TILING_OPTIMAL)
VARN_SAME_VALUE(DynamicStateViewport, VK_DYNAMIC_STATE_VIEWPORT)
VARN_SAME_VALUE(DynamicStateScissor, VK_DYNAMIC_STATE_SCISSOR)
VARN_SAME_VALUE(ColorSpaceSRGBNonlinear, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
VARN_SAME_VALUE(FilterNearest, VK_FILTER_NEAREST)
VARN_SAME_VALUE(FilterLinear, VK_FILTER_LINEAR)
VARN_SAME_VALUE(SamplerMipmapModeNearest, VK_SAMPLER_MIPMAP_MODE_NEAREST)
VARN_SAME_VALUE(SamplerMipmapModeLinear, VK_SAMPLER_MIPMAP_MODE_LINEAR)
VARN_SAME_VALUE(SamplerAddressModeRepeat, VK_SAMPLER_ADDRESS_MODE_REPEAT)
VARN_SAME_VALUE(SamplerAddressModeMirroredRepeat, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT)
VARN_SAME_VALUE(SamplerAddressModeClampToEdge, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE)
VARN_SAME_VALUE(SamplerAddressModeClampToBorder, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER)
VARN_SAME_VALUE(BorderColorFloatOpaqueBlack, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK)
VARN_SAME_VALUE(BorderColorIntOpaqueBlack, VK_BORDER_COLOR_INT_OPAQUE_BLACK)
VARN_SAME_VALUE(debugSeverityVerbose, VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT)
VARN_SAME_VALUE(debugSeverityInfo, VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
VARN_SAME_VALUE(debugSeverityWarning, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
VARN_SAME_VALUE(debugSeverityError, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
VARN_SAME_VALUE(debugTypeGeneral, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT)
VARN_SAME_VALUE(debugTypeValidation, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)
VARN_SAME_VALUE(debugTypePerformance, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
#undef VARN_SAME_VALUE
static_assert(APIVersion10 == VK_API_VERSION_1_0);
static_assert(APIVersion11 == VK_API_VERSION_1_1);
static_assert(APIVersion12 == VK_API_VERSION_1_2);
static_assert(APIVersion13 == VK_API_VERSION_1_3);

// Handles travel in Vulkan's arrays without conversion.
static_assert(sizeof(Image) == sizeof(VkImage) && sizeof(ImageView) == sizeof(VkImageView));
// An array of these must step by exactly one Vulkan handle. Adding a data member or a virtual
// function to PhysicalDevice would enlarge it and fail here; further methods cost nothing.
static_assert(sizeof(PhysicalDevice) == sizeof(VkPhysicalDevice));
static_assert(sizeof(CommandBuffer) == sizeof(VkCommandBuffer));

// Records that Vulkan writes into, and the geometric records, mirror Vulkan's.
#define VARN_SAME_LAYOUT(ours, theirs, ...) \
  static_assert(sizeof(ours) == sizeof(theirs) && alignof(ours) == alignof(theirs));
// Size and alignment alone would miss two swapped fields of the same type: an extent with Height
// before Width is still 8 bytes, but Width would then sit at offset 4 instead of 0. Both field
// names are passed because the wrapper capitalises them and Vulkan does not.
#define VARN_SAME_OFFSET(ours, field, theirs, vkfield) \
  static_assert(offsetof(ours, field) == offsetof(theirs, vkfield));
// A record needs one layout line and one offset line for each field; a new field without the
// latter is checked by size alone. VkClearValue is a union whose members all start at offset 0, so
// it gets no offset lines. PhysicalDevice::SurfaceCapabilities depends on this list when it lets
// Vulkan write through a cast pointer.
VARN_SAME_LAYOUT(Extent2D, VkExtent2D)
VARN_SAME_OFFSET(Extent2D, Width, VkExtent2D, width)
VARN_SAME_OFFSET(Extent2D, Height, VkExtent2D, height)
VARN_SAME_LAYOUT(Offset2D, VkOffset2D)
VARN_SAME_OFFSET(Offset2D, X, VkOffset2D, x)
VARN_SAME_OFFSET(Offset2D, Y, VkOffset2D, y)
VARN_SAME_LAYOUT(Rect2D, VkRect2D)
VARN_SAME_OFFSET(Rect2D, Offset, VkRect2D, offset)
VARN_SAME_OFFSET(Rect2D, Extent, VkRect2D, extent)
VARN_SAME_LAYOUT(ClearValue, VkClearValue)
VARN_SAME_LAYOUT(QueueFamilyProperties, VkQueueFamilyProperties)
VARN_SAME_OFFSET(QueueFamilyProperties, QueueFlags, VkQueueFamilyProperties, queueFlags)
VARN_SAME_OFFSET(QueueFamilyProperties, QueueCount, VkQueueFamilyProperties, queueCount)
VARN_SAME_OFFSET(QueueFamilyProperties, TimestampValidBits, VkQueueFamilyProperties,
                 timestampValidBits)
VARN_SAME_OFFSET(QueueFamilyProperties, MinImageTransferGranularity, VkQueueFamilyProperties,
                 minImageTransferGranularity)
VARN_SAME_LAYOUT(MemoryRequirements, VkMemoryRequirements)
VARN_SAME_OFFSET(MemoryRequirements, Size, VkMemoryRequirements, size)
VARN_SAME_OFFSET(MemoryRequirements, Alignment, VkMemoryRequirements, alignment)
VARN_SAME_OFFSET(MemoryRequirements, MemoryTypeBits, VkMemoryRequirements, memoryTypeBits)
VARN_SAME_LAYOUT(SurfaceFormat, VkSurfaceFormatKHR)
VARN_SAME_OFFSET(SurfaceFormat, Format, VkSurfaceFormatKHR, format)
VARN_SAME_OFFSET(SurfaceFormat, ColorSpace, VkSurfaceFormatKHR, colorSpace)
VARN_SAME_LAYOUT(SurfaceCapabilities, VkSurfaceCapabilitiesKHR)
VARN_SAME_OFFSET(SurfaceCapabilities, MinImageCount, VkSurfaceCapabilitiesKHR, minImageCount)
VARN_SAME_OFFSET(SurfaceCapabilities, MaxImageCount, VkSurfaceCapabilitiesKHR, maxImageCount)
VARN_SAME_OFFSET(SurfaceCapabilities, CurrentExtent, VkSurfaceCapabilitiesKHR, currentExtent)
VARN_SAME_OFFSET(SurfaceCapabilities, MinImageExtent, VkSurfaceCapabilitiesKHR, minImageExtent)
VARN_SAME_OFFSET(SurfaceCapabilities, MaxImageExtent, VkSurfaceCapabilitiesKHR, maxImageExtent)
VARN_SAME_OFFSET(SurfaceCapabilities, MaxImageArrayLayers, VkSurfaceCapabilitiesKHR,
                 maxImageArrayLayers)
VARN_SAME_OFFSET(SurfaceCapabilities, SupportedTransforms, VkSurfaceCapabilitiesKHR,
                 supportedTransforms)
VARN_SAME_OFFSET(SurfaceCapabilities, CurrentTransform, VkSurfaceCapabilitiesKHR, currentTransform)
VARN_SAME_OFFSET(SurfaceCapabilities, SupportedCompositeAlpha, VkSurfaceCapabilitiesKHR,
                 supportedCompositeAlpha)
VARN_SAME_OFFSET(SurfaceCapabilities, SupportedUsageFlags, VkSurfaceCapabilitiesKHR,
                 supportedUsageFlags)
#undef VARN_SAME_LAYOUT
#undef VARN_SAME_OFFSET

std::string String(Result r) {
  // The names returned are Vulkan's own enumerants, not the wrapper's shorter constants, so a
  // message can be looked up directly in Vulkan's documentation.
  switch (r) {
    case Success:
      return "VK_SUCCESS";
    case NotReady:
      return "VK_NOT_READY";
    case Timeout:
      return "VK_TIMEOUT";
    case Incomplete:
      return "VK_INCOMPLETE";
    case SuboptimalKHR:
      return "VK_SUBOPTIMAL_KHR";
    case ErrorOutOfHostMem:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case ErrorOutOfDeviceMem:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case ErrorInitFailed:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case ErrorDeviceLost:
      return "VK_ERROR_DEVICE_LOST";
    case ErrorExtNotPresent:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case ErrorFeatureNotPresent:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case ErrorIncompatibleDriver:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case ErrorOutOfDateKHR:
      return "VK_ERROR_OUT_OF_DATE_KHR";
    default:
      // Codes without a case above keep their number: EventSet, which is 3, gives "VkResult(3)".
      // The cast supplies the int that %d expects, whatever the enum's underlying type.
      return base::Format("VkResult(%d)", static_cast<int>(r));
  }
}

// Builds the text as command, suffix, colon and result name, and stores the number beside it. With
// the command "vkQueueSubmit", an empty suffix and the result -4, the text is "vkQueueSubmit:
// VK_ERROR_DEVICE_LOST" and the code is -4.
Error asError(VkResult result, std::string_view command, std::string_view suffix) {
  // Only 0 yields the empty Error. Vulkan's positive status codes, such as VK_INCOMPLETE (5) or
  // VK_TIMEOUT (2), become errors here as well, so code that accepts one of them has to handle it
  // before calling this.
  if (result == VK_SUCCESS) return {};
  std::string text(command);
  // The suffix follows the command with nothing in between, so it must bring its own leading space
  // or bracket.
  text += suffix;
  text += ": ";
  text += String(Result(result));
  return Error::WithCode(std::move(text), result);
}

// Reads back the code that asError stored, letting a caller branch on the result without parsing
// text. The answer is a VkResult only for errors whose code was set from one.
Result ResultOf(const Error& err) { return Result(err.Code()); }

// Makes the array of C strings that Vulkan's create-info records take for layer and extension
// names. The vector holds pointers and no text, so the strings must stay alive and unchanged until
// the Vulkan call has returned. Order and duplicates are preserved.
std::vector<const char*> cstrArray(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  // The loop variable has to be a reference: a copy would be destroyed at the end of each turn,
  // and a pointer into it would dangle.
  for (const std::string& text : texts) pointers.push_back(cstr(text));
  return pointers;
}

// One shared cause for every missing command; notBound wraps it, so only the prefix differs from
// command to command.
const Error ErrNotBound = Error::New("not bound");

// Takes the full Vulkan name, "vk" included: "vkCreateFence" gives the prefix "vk: vkCreateFence:
// " ahead of the wrapped cause.
Error notBound(std::string_view command) {
  std::string prefix = "vk: ";
  prefix += command;
  prefix += ": ";
  return Error::Wrap(prefix, ErrNotBound);
}

// Compares whole names, case included, in a linear search; a prefix does not match. An empty list
// gives false for every name, so unbound then demands only the commands of Vulkan's core versions.
bool enabled(const std::vector<std::string>& extensions, std::string_view name) {
  return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
}

namespace {

// The macro under which Vulkan's headers declare a command, by its name, from
// vulkan/commands.def; an extension's macro is its name. (Taken as written,
// before the macro could expand to its value.)
constexpr std::string_view guardOf(std::string_view command) {
// Each entry of commands.def becomes one comparison, and the first match returns. The result views
// a string literal, so it stays valid for the whole run. Because the function is constexpr,
// unbound can resolve each guard at compile time, and this chain of comparisons costs nothing when
// the check runs.
#define VARN_GUARD(name, guard) \
  if (command == "vk" #name) return guard;
// The # has to be applied at this level. Handed on bare, guard would be expanded before VARN_GUARD
// saw it, and VK_KHR_swapchain, which Vulkan's headers define as 1, would arrive as "1" and match
// no extension name.
#define VARN_GLOBAL(name, guard) VARN_GUARD(name, #guard)
#define VARN_INSTANCE(name, guard) VARN_GUARD(name, #guard)
// The three groups are treated alike here, since a lookup by name does not care when a command is
// resolved; the groups count only in unbound.
#define VARN_DEVICE(name, guard) VARN_GUARD(name, #guard)
#include "vulkan/commands.def"
#undef VARN_GUARD
  // An empty view means that the command is not listed. unbound rejects that case at compile time,
  // because an empty guard would match neither test there and a null pointer would go unreported.
  return {};
}

}  // namespace

// Returns an error for the first command of the given step that is null although it should be
// there, or an empty Error. A command counts as required if its guard starts with VK_VERSION_ or
// names an enabled extension. So a null vkCreateFence, guarded by VK_VERSION_1_0, is reported in
// its step whatever the list holds, while a null vkCreateSwapchainKHR is reported only if
// `extensions` contains "VK_KHR_swapchain". Call it after the entry points of that step have been
// loaded, since it only reads the pointers.
Error unbound(Step step, const std::vector<std::string>& extensions) {
  // Only the wrapper's own commands are named here, so the library refers to
  // no other entry.
#define VARN_UNBOUND(group, name)                                         \
  if (constexpr std::string_view guard = guardOf("vk" #name);             \
      step == group && !vulkan::Vk##name &&                               \
      (guard.starts_with("VK_VERSION_") || enabled(extensions, guard))) { \
    return notBound("vk" #name);                                          \
  }                                                                       \
  static_assert(!guardOf("vk" #name).empty(), "a command missing from commands.def");
// The list macros now take one parameter instead of two, so commands.def has to undefine its own
// before this point. Every entry expands to a test in this function whatever its group, and `step
// == group` picks the relevant ones at run time. The order of wrapper_commands.def decides which
// of several missing commands is named.
#define VARN_GLOBAL(name) VARN_UNBOUND(Step::Global, name)
#define VARN_INSTANCE(name) VARN_UNBOUND(Step::Instance, name)
#define VARN_DEVICE(name) VARN_UNBOUND(Step::Device, name)
#include "vulkan/wrapper_commands.def"
#undef VARN_UNBOUND
  // Reached when no required command of this step is null; optional ones may still be, so code
  // using an extension must have enabled it first.
  return {};
}

// Call this before any other Vulkan use. Only the Global group is checked, because Vulkan resolves
// the other commands through an instance or a device, and neither exists yet. Those groups need
// their own call of unbound once their pointers are loaded.
Error Load() {
  // A loader failure returns at once, so the cause is reported rather than the null pointers that
  // would follow from it.
  if (Error err = vulkan::Load()) return Error::Wrap("vk: ", err);
  return unbound(Step::Global);
}

}  // namespace varn::vk
