// One process-wide entry per Vulkan command, named after the command with a
// capital first letter (VkCreateInstance for vkCreateInstance) and typed with
// the headers' PFN_ type. Every entry is null until the loader binds it.
#pragma once

#include <vulkan/vulkan.h>

// Each entry has its command's PFN_ type, which headers older than 1.4.347
// lack for some of the commands: one clear error rather than one per command.
// (VK_HEADER_VERSION only grows, from one minor version to the next.)
#if VK_HEADER_VERSION < 347
#error "the loader's entries need Vulkan headers 1.4.347 or newer"
#else

namespace varn::vulkan {

#define VARN_GLOBAL(name) extern PFN_vk##name Vk##name;
#define VARN_INSTANCE(name) extern PFN_vk##name Vk##name;
#define VARN_DEVICE(name) extern PFN_vk##name Vk##name;
#include "commands.def"

}  // namespace varn::vulkan

#endif
