/*
 * Defines the entries that commands.h declares, all null at start, from the same command table.
 */
#include "vulkan/commands.h"

namespace varn::vulkan {

PFN_vkGetInstanceProcAddr VkGetInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr VkGetDeviceProcAddr = nullptr;

// VARN_PFN gives each definition the same type as its extern declaration; a mismatch would not
// compile.
#define VARN_GLOBAL(name, guard) VARN_PFN(name, guard) Vk##name = nullptr;
#define VARN_INSTANCE(name, guard) VARN_PFN(name, guard) Vk##name = nullptr;
#define VARN_DEVICE(name, guard) VARN_PFN(name, guard) Vk##name = nullptr;
#include "vulkan/commands.def"

}  // namespace varn::vulkan
