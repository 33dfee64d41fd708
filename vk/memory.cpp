/*
 * Creates 2D images backed by their own device-local memory, and the views onto them. Image
 * creation runs from the image to its memory requirements, then to a matching memory type, an
 * allocation and the binding, because each step needs the result of the one before. When a step
 * fails, what the earlier ones made is released before the error returns. On success the caller
 * owns the image and memory as a pair and gives both back through DestroyImage.
 */
#include "vk/internal.h"

namespace varn::vk {

Ret<uint32_t> PhysicalDevice::memoryTypeIndex(uint32_t typeBits, uint32_t properties) const {
  // Zeroed so that a skipped call leaves a type count of 0, which ends in the error below rather
  // than in reading garbage.
  VkPhysicalDeviceMemoryProperties memory = {};
  call<vulkan::VkGetPhysicalDeviceMemoryProperties>(*this, &memory);
  // First fit: heaps and extra properties play no part.
  const uint32_t count = std::min<uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (uint32_t i = 0; i < count; ++i) {
    // Bit i of typeBits says whether the resource may live in memory type i. With typeBits 6
    // (binary 110), type 0 is passed over and types 1 and 2 are considered.
    if (!(typeBits & (1u << i))) continue;
    // The type must have all the requested bits, not just one of them: for properties 6, flags of
    // 2 give 2 and fail, while flags of 7 give 6 and match.
    if ((memory.memoryTypes[i].propertyFlags & properties) == properties) return {i, {}};
  }
  return {0, Error::New(base::Format("vk: no memory type for bits %s props %s",
                                     base::Hex(typeBits).c_str(), base::Hex(properties).c_str()))};
}

// The caller owns the returned memory and must free it if a later step fails, as CreateImage2DMips
// does.
Ret<DeviceMemory> Device::allocate(PhysicalDevice physical, const MemoryRequirements& requirements,
                                   uint32_t properties) const {
  auto [type, err] = physical.memoryTypeIndex(requirements.MemoryTypeBits, properties);
  if (err) return {{}, err};
  const VkMemoryAllocateInfo info = {
      .sType = VkStructureType(stMemoryAllocateInfo),
      .pNext = nullptr,
      .allocationSize = requirements.Size,
      .memoryTypeIndex = type,
  };
  VkDeviceMemory memory = 0;
  if (Error err = check<vulkan::VkAllocateMemory>(*this, &info, nullptr, &memory)) {
    return {{}, err};
  }
  return {DeviceMemory{value(memory)}, {}};
}

// A mipLevels of 0 is read as 1. The image starts in the undefined layout, so it has to be
// transitioned before use and its first contents must be written by the GPU, as optimal tiling
// gives no linear layout to map.
Ret<AllocImage> Device::CreateImage2DMips(PhysicalDevice physical, Format format, Extent2D extent,
                                          uint32_t usage, uint32_t mipLevels) const {
  const VkImageCreateInfo info = {
      .sType = VkStructureType(stImageCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .imageType = VkImageType(ImageType2D),
      .format = VkFormat(format),
      .extent = {extent.Width, extent.Height, 1},
      .mipLevels = mipLevels ? mipLevels : 1,
      .arrayLayers = 1,
      .samples = VkSampleCountFlagBits(SampleCount1),
      .tiling = VkImageTiling(ImageTilingOptimal),
      .usage = usage,
      .sharingMode = VkSharingMode(SharingModeExclusive),
      .queueFamilyIndexCount = 0,
      .pQueueFamilyIndices = nullptr,
      .initialLayout = VkImageLayout(LayoutUndefined),
  };
  VkImage image = 0;
  if (Error err = check<vulkan::VkCreateImage>(*this, &info, nullptr, &image)) {
    return {{}, err};
  }
  // The driver fills this record through a cast, so MemoryRequirements must keep the layout of
  // VkMemoryRequirements.
  MemoryRequirements requirements;
  call<vulkan::VkGetImageMemoryRequirements>(
      *this, image, reinterpret_cast<VkMemoryRequirements*>(&requirements));
  // The block serves this image alone at offset 0, which meets any alignment.
  auto [memory, err] = allocate(physical, requirements, MemoryDeviceLocal);
  // No memory exists yet at this point, so only the image is released.
  if (err) {
    release<vulkan::VkDestroyImage>(*this, image, nullptr);
    return {{}, err};
  }
  // Both objects exist now, so a failed binding has to undo both, in the same order as
  // DestroyImage.
  if (Error err = check<vulkan::VkBindImageMemory>(*this, image, memory, 0)) {
    release<vulkan::VkDestroyImage>(*this, image, nullptr);
    release<vulkan::VkFreeMemory>(*this, memory, nullptr);
    return {{}, err};
  }
  return {AllocImage{Image{value(image)}, memory}, {}};
}

Ret<AllocImage> Device::CreateImage2D(PhysicalDevice physical, Format format, Extent2D extent,
                                      uint32_t usage) const {
  return CreateImage2DMips(physical, format, extent, usage, 1);
}

void Device::DestroyImage(AllocImage image) const {
  // The image goes before the memory bound to it.
  if (image.Image) release<vulkan::VkDestroyImage>(*this, image.Image, nullptr);
  // Tested apart from the image, so a pair with only one handle set still releases that one.
  if (image.Memory) release<vulkan::VkFreeMemory>(*this, image.Memory, nullptr);
}

// The view starts at mip level 0 and covers levelCount levels, with 0 read as 1. The range must
// fit the levels the image was created with.
Ret<ImageView> Device::CreateImageViewMips(Image image, Format format, uint32_t aspect,
                                           uint32_t levelCount) const {
  const VkImageViewCreateInfo info = {
      .sType = VkStructureType(stImageViewCreateInfo),
      .pNext = nullptr,
      .flags = 0,
      .image = raw(image),
      .viewType = VkImageViewType(ImageViewType2D),
      .format = VkFormat(format),
      .components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
      .subresourceRange =
          {
              .aspectMask = aspect,
              .baseMipLevel = 0,
              .levelCount = levelCount ? levelCount : 1,
              .baseArrayLayer = 0,
              .layerCount = 1,
          },
  };
  VkImageView view = 0;
  if (Error err = check<vulkan::VkCreateImageView>(*this, &info, nullptr, &view)) {
    return {{}, err};
  }
  return {ImageView{value(view)}, {}};
}

// Shows only the largest level, even when the image has more; use CreateImageViewMips to sample
// the whole chain.
Ret<ImageView> Device::CreateImageView(Image image, Format format, uint32_t aspect) const {
  return CreateImageViewMips(image, format, aspect, 1);
}

void Device::DestroyImageView(ImageView view) const {
  if (view) release<vulkan::VkDestroyImageView>(*this, view, nullptr);
}

}  // namespace varn::vk
