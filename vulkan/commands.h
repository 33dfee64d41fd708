// One process-wide entry per Vulkan command, named after the command with a
// capital first letter (VkCreateInstance for vkCreateInstance), and the two
// lookup entries. Every entry is null until the loader binds it.
//
// The entries are typed from the Vulkan headers the including unit sees,
// whatever their revision: an entry whose command those headers declare has
// the command's PFN_ type; one they do not declare (a newer command) is a
// generic PFN_vkVoidFunction, which the caller converts to the command's type
// before calling it. vulkan/commands.def names, for each command, the
// version or extension macro under which the headers declare it.
#pragma once

#include <vulkan/vulkan.h>

// VARN_DECLARED(Guard): 1 where the headers define the macro Guard (Vulkan
// defines its version and extension macros as 1), else 0.
#define VARN_DECLARED_ARG_1 0,
#define VARN_DECLARED_SECOND(ignored, value, ...) value
#define VARN_DECLARED_PICK(junk) VARN_DECLARED_SECOND(junk 1, 0, ~)
#define VARN_DECLARED_PASTE(value) VARN_DECLARED_PICK(VARN_DECLARED_ARG_##value)
#define VARN_DECLARED(guard) VARN_DECLARED_PASTE(guard)

// VARN_PFN(Name, Guard): the type of the entry for vkName.
#define VARN_PFN(name, guard) VARN_PFN_CHOOSE(name, VARN_DECLARED(guard))
#define VARN_PFN_CHOOSE(name, declared) VARN_PFN_PASTE(name, declared)
#define VARN_PFN_PASTE(name, declared) VARN_PFN_##declared(name)
#define VARN_PFN_1(name) PFN_vk##name
#define VARN_PFN_0(name) PFN_vkVoidFunction

namespace varn::vulkan {

// Vulkan's own lookups: VkGetInstanceProcAddr is bound by Load (the library's
// exported symbol), VkGetDeviceProcAddr by LoadInstance. They start other
// loaders, such as Vulkan-Hpp's dispatcher or a per-device table.
extern PFN_vkGetInstanceProcAddr VkGetInstanceProcAddr;
extern PFN_vkGetDeviceProcAddr VkGetDeviceProcAddr;

#define VARN_GLOBAL(name, guard) extern VARN_PFN(name, guard) Vk##name;
#define VARN_INSTANCE(name, guard) extern VARN_PFN(name, guard) Vk##name;
#define VARN_DEVICE(name, guard) extern VARN_PFN(name, guard) Vk##name;
#include "commands.def"

}  // namespace varn::vulkan
