// One process-wide entry per Vulkan command, named after the command with a
// capital first letter (VkCreateInstance for vkCreateInstance) and typed with
// the headers' PFN_ type. Every entry is null until the loader binds it.
#pragma once

#include <vulkan/vulkan.h>

namespace varn::vulkan {

#define VARN_GLOBAL(name) extern PFN_vk##name Vk##name;
#define VARN_INSTANCE(name) extern PFN_vk##name Vk##name;
#define VARN_DEVICE(name) extern PFN_vk##name Vk##name;
#include "vulkan/commands.def"

}  // namespace varn::vulkan
