// Memory-type choice, images with their own memory and what a failure
// releases, and image views.
#include <functional>

#include "fake_vulkan.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using fake::Call;
using fake::Calls;
using fake::isSet;

// These bits have the values 0x1, 0x2 and 0x4, which is how they appear in the error texts below:
// HV | HC is printed as props 0x6.
constexpr uint32_t DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr uint32_t HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr uint32_t HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// The driver's memory types; only the first count of them are reported.
void memoryTypes(const std::vector<uint32_t>& flags, size_t count) {
  // The reported count is separate from the number of flags written, so a test can put a suitable
  // type just past the count and check that it is ignored.
  fake::script.memory.memoryTypeCount = uint32_t(count);
  // The driver record has room for 32 types (VK_MAX_MEMORY_TYPES), so flags must hold no more than
  // that.
  for (size_t i = 0; i < flags.size(); ++i)
    fake::script.memory.memoryTypes[i].propertyFlags = flags[i];
}

using MemoryTypeIndex = FakeVulkan;

// Bit i of the allowed bits stands for memory type i. The choice is the lowest i below the
// reported count whose bit is set and whose properties include all the required ones; extra
// properties do not rule a type out.
TEST_F(MemoryTypeIndex, IsTheLowestAllowedTypeWithEveryRequiredProperty) {
  // Fills all 32 slots with the wrong property except the last, so that the search has to reach
  // bit 31, the top bit of the mask.
  std::vector<uint32_t> onlyLastLocal(32, HV);
  onlyLastLocal[31] = DL;
  struct Case {
    const char* name;
    std::vector<uint32_t> types;
    size_t count;
    uint32_t bits, required, index;
    std::string_view error;
  };
  // In the first row type 0 is device-local but its bit is clear in 0b110, type 1 is allowed but
  // host-visible, so the answer is 2. With nothing required, the same mask gives 1, the lowest
  // allowed type.
  const Case cases[] = {
      {"types 0 and 2 local, bits allow 1 and 2", {DL, HV, DL}, 3, 0b110, DL, 2, ""},
      {"no bits", {DL, HV, DL}, 3, 0, DL, 0, "vk: no memory type for bits 0x0 props 0x1"},
      {"nothing required: lowest allowed", {DL, HV, DL}, 3, 0b110, 0, 1, ""},
      {"more properties than required", {DL | HV | HC, DL}, 2, 0b11, DL, 0, ""},
      {"every required bit", {DL, HV, DL | HV}, 3, 0b111, DL | HV, 2, ""},
      {"no allowed type qualifies",
       {HV, DL},
       2,
       0b1,
       DL,
       0,
       "vk: no memory type for bits 0x1 props 0x1"},
      {"types past the count are not reported",
       {HV, HV, DL},
       2,
       0b100,
       DL,
       0,
       "vk: no memory type for bits 0x4 props 0x1"},
      {"the last of 32 types", onlyLastLocal, 32, 0x80000000, DL, 31, ""},
      {"bits and properties in hexadecimal",
       {HV},
       1,
       0xf0,
       HV | HC,
       0,
       "vk: no memory type for bits 0xf0 props 0x6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    memoryTypes(c.types, c.count);
    // A failure is expected to give index 0, which is also a valid type, so a caller has to look
    // at the error before using the index.
    auto [index, err] = vk::PhysicalDevice{fake::kPhysical}.memoryTypeIndex(c.bits, c.required);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(err.Text(), c.error);
  }
}

using CreateImage = FakeVulkan;

// Memory type 0 is host-visible, type 1 device-local.
void imageMemory(uint32_t typeBits) {
  // With this layout typeBits decides the outcome for a device-local image: 0b10 finds type 1,
  // 0b01 finds none, and 0b11 has to pass over type 0.
  memoryTypes({HV, DL}, 2);
  // The size and alignment are made up; the size is what the allocation is later compared with.
  fake::script.requirements = {.size = 0x4000, .alignment = 0x100, .memoryTypeBits = typeBits};
}

// Fails image creation at each of its steps in turn and compares the complete list of commands, so
// a missing release, a second one or a changed order shows up alike.
TEST_F(CreateImage, ReleasesWhatItMadeNewestFirstWhenAStepFails) {
  // The commands of a run that gets as far as allocating. Their handles stay 0 because the fakes
  // record one for destroys and frees alone.
  const Calls upToAllocation = {{"vkCreateImage"},
                                {"vkGetImageMemoryRequirements"},
                                {"vkGetPhysicalDeviceMemoryProperties"},
                                {"vkAllocateMemory"}};
  // Returns a copy of the common beginning with more added at the end, leaving upToAllocation
  // intact for the next row.
  auto then = [&](Calls more) {
    Calls calls = upToAllocation;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  struct Case {
    const char* name;
    // Null in the row where each command succeeds and the wrapper itself gives up, because no
    // memory type fits.
    const char* failing;  // the command that fails, if any
    uint32_t typeBits;
    Calls calls;
    std::string_view error;
  };
  // What is released depends on what exists: nothing if the image was not created, the image if no
  // memory was obtained, and both if binding fails. In that last row the image is destroyed before
  // its memory is freed.
  const Case cases[] = {
      {"image creation fails",
       "vkCreateImage",
       0b10,
       {{"vkCreateImage"}},
       "vkCreateImage: VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {"no device-local type allowed",
       nullptr,
       0b01,
       {{"vkCreateImage"},
        {"vkGetImageMemoryRequirements"},
        {"vkGetPhysicalDeviceMemoryProperties"},
        {"vkDestroyImage", fake::kImage}},
       "vk: no memory type for bits 0x1 props 0x1"},
      {"allocation fails", "vkAllocateMemory", 0b10, then({{"vkDestroyImage", fake::kImage}}),
       "vkAllocateMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {"binding fails", "vkBindImageMemory", 0b10,
       then({{"vkBindImageMemory"},
             {"vkDestroyImage", fake::kImage},
             {"vkFreeMemory", fake::kMemory}}),
       "vkBindImageMemory: VK_ERROR_OUT_OF_DEVICE_MEMORY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    imageMemory(c.typeBits);
    // Scripted after Install, which clears the results. Commands without an entry in the map
    // succeed.
    if (c.failing) fake::script.results[c.failing] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto [image, err] = vk::Device{fake::kDevice}.CreateImage2DMips(
        vk::PhysicalDevice{fake::kPhysical}, vk::FormatD32Sfloat, {64, 32},
        vk::ImageUsageDepthStencilAttachment, 1);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(fake::seen.calls, c.calls);
    // Both handles must be null after a failure, whether the fake wrote junk for a failed create
    // or the object was made and then released.
    EXPECT_EQ(image.Image, vk::Image{});
    EXPECT_EQ(image.Memory, vk::DeviceMemory{});
  }
}

// The success path: the handles returned, the allocation record and the arguments of the bind call
// have to agree with one another.
TEST_F(CreateImage, BindsOneDeviceLocalBlockOfTheRequiredSizeAtOffsetZero) {
  // Both types are allowed, so the memoryTypeIndex of 1 below shows that device-local memory was
  // asked for; without that requirement the lowest type, 0, would be chosen.
  imageMemory(0b11);
  auto [image, err] = vk::Device{fake::kDevice}.CreateImage2D(vk::PhysicalDevice{fake::kPhysical},
                                                              vk::FormatD32Sfloat, {64, 32},
                                                              vk::ImageUsageDepthStencilAttachment);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(image.Image, vk::Image{fake::kImage});
  EXPECT_EQ(image.Memory, vk::DeviceMemory{fake::kMemory});
  const VkMemoryAllocateInfo& info = fake::seen.allocateInfo;
  fake::ExpectFields("VkMemoryAllocateInfo",
                     {
                         {"sType", info.sType, VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO},
                         {"pNext", isSet(info.pNext), 0},
                         {"allocationSize", info.allocationSize, 0x4000},
                         {"memoryTypeIndex", info.memoryTypeIndex, 1},
                     });
  // The bind call has to join the two handles just created, at offset 0, as the memory belongs to
  // this image alone.
  EXPECT_EQ(fake::seen.boundImage, fake::kImage);
  EXPECT_EQ(fake::seen.boundMemory, fake::kMemory);
  EXPECT_EQ(fake::seen.bindOffset, 0u);
}

// Checks each field of the record, including those meant to stay zero or null, for both ways of
// creating an image. A level count of 0 is raised to 1, since Vulkan does not accept an image
// without levels.
TEST_F(CreateImage, FillsTheImageRecordWithOneLevelAtLeast) {
  struct Case {
    const char* name;
    // The result is dropped by each closure, because this test looks at the record that reached
    // the fake and not at the handles.
    std::function<void(vk::Device, vk::PhysicalDevice)> create;
    uint32_t mipLevels;
  };
  const vk::Extent2D extent{640, 480};
  auto mips = [&](uint32_t levels) {
    // Captures by value: the closure is run after mips has returned, when a reference to levels
    // would dangle.
    return [=](vk::Device d, vk::PhysicalDevice p) {
      (void)d.CreateImage2DMips(p, vk::FormatD32Sfloat, extent,
                                vk::ImageUsageDepthStencilAttachment, levels);
    };
  };
  const Case cases[] = {
      {"0 levels means 1", mips(0), 1},
      {"1 level", mips(1), 1},
      {"5 levels", mips(5), 5},
      {"CreateImage2D: 1 level",
       [&](vk::Device d, vk::PhysicalDevice p) {
         (void)d.CreateImage2D(p, vk::FormatD32Sfloat, extent,
                               vk::ImageUsageDepthStencilAttachment);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // Allows the device-local type, so that creation runs through to the end.
    imageMemory(0b10);
    c.create(vk::Device{fake::kDevice}, vk::PhysicalDevice{fake::kPhysical});
    // Refers into fake::seen, so it shows the record of this row's call and must be read before
    // the next Install.
    const VkImageCreateInfo& info = fake::seen.imageInfo;
    fake::ExpectFields("VkImageCreateInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"flags", info.flags, 0},
                           {"imageType", info.imageType, VK_IMAGE_TYPE_2D},
                           {"format", info.format, VK_FORMAT_D32_SFLOAT},
                           {"extent.width", info.extent.width, 640},
                           {"extent.height", info.extent.height, 480},
                           {"extent.depth", info.extent.depth, 1},
                           {"mipLevels", info.mipLevels, c.mipLevels},
                           {"arrayLayers", info.arrayLayers, 1},
                           {"samples", info.samples, VK_SAMPLE_COUNT_1_BIT},
                           {"tiling", info.tiling, VK_IMAGE_TILING_OPTIMAL},
                           {"usage", info.usage, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
                           {"sharingMode", info.sharingMode, VK_SHARING_MODE_EXCLUSIVE},
                           {"queueFamilyIndexCount", info.queueFamilyIndexCount, 0},
                           {"pQueueFamilyIndices", isSet(info.pQueueFamilyIndices), 0},
                           {"initialLayout", info.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED},
                       });
  }
}

using CreateImageView = FakeVulkan;

// The same level rule for views: 0 becomes 1, and 3 is passed on as it is. The aspect is handed
// through unchanged, and the remaining fields do not vary with the arguments.
TEST_F(CreateImageView, FillsTheViewRecordWithOneLevelAtLeast) {
  struct Case {
    const char* name;
    std::function<vk::Ret<vk::ImageView>(vk::Device)> create;
    // The values expected in the subresource range, written as plain numbers in the table so that
    // they check the wrapper's aspect constants too.
    uint32_t aspect, levelCount;
  };
  // Differs from fake::kImage, so the image field shows the handle that was passed in.
  const vk::Image image{0x99};
  auto mips = [&](uint32_t aspect, uint32_t levels) {
    // The inner closure copies its captures, as aspect and levels are parameters that end with the
    // call to mips.
    return [=](vk::Device d) {
      return d.CreateImageViewMips(image, vk::FormatB8G8R8A8Srgb, aspect, levels);
    };
  };
  const Case cases[] = {
      {"0 levels means 1", mips(vk::AspectColor, 0), 1, 1},
      {"1 level", mips(vk::AspectColor, 1), 1, 1},
      {"3 levels of depth", mips(vk::AspectDepth, 3), 2, 3},
      {"CreateImageView: 1 level",
       [&](vk::Device d) { return d.CreateImageView(image, vk::FormatB8G8R8A8Srgb, 2); }, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    auto [view, err] = c.create(vk::Device{fake::kDevice});
    // Stops the test at the first row that fails, because the view record would then tell nothing
    // useful.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(view, vk::ImageView{fake::kView});
    const VkImageViewCreateInfo& info = fake::seen.viewInfo;
    const VkImageSubresourceRange& range = info.subresourceRange;
    fake::ExpectFields("VkImageViewCreateInfo",
                       {
                           {"sType", info.sType, VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO},
                           {"pNext", isSet(info.pNext), 0},
                           {"flags", info.flags, 0},
                           {"image", info.image, 0x99},
                           {"viewType", info.viewType, VK_IMAGE_VIEW_TYPE_2D},
                           {"format", info.format, VK_FORMAT_B8G8R8A8_SRGB},
                           {"components.r", info.components.r, VK_COMPONENT_SWIZZLE_IDENTITY},
                           {"components.g", info.components.g, VK_COMPONENT_SWIZZLE_IDENTITY},
                           {"components.b", info.components.b, VK_COMPONENT_SWIZZLE_IDENTITY},
                           {"components.a", info.components.a, VK_COMPONENT_SWIZZLE_IDENTITY},
                           {"aspectMask", range.aspectMask, c.aspect},
                           {"baseMipLevel", range.baseMipLevel, 0},
                           {"levelCount", range.levelCount, c.levelCount},
                           {"baseArrayLayer", range.baseArrayLayer, 0},
                           {"layerCount", range.layerCount, 1},
                       });
  }
}

}  // namespace
