/*
 * Expands the shared command list into the one definition behind each extern entry, initially
 * null.
 */
#include "vulkan/commands.h"

namespace varn::vulkan {

#define VARN_GLOBAL(name) PFN_vk##name Vk##name = nullptr;
#define VARN_INSTANCE(name) PFN_vk##name Vk##name = nullptr;
#define VARN_DEVICE(name) PFN_vk##name Vk##name = nullptr;
#include "vulkan/commands.def"

}  // namespace varn::vulkan
