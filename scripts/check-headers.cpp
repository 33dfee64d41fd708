// Compiles only when the Vulkan headers in use declare every command the
// loader binds; the set-up step runs it with -fsyntax-only to choose headers.
#include <vulkan/vulkan.h>

void CheckEveryCommandIsDeclared() {
#define VARN_GLOBAL(name) (void)sizeof(PFN_vk##name);
#define VARN_INSTANCE(name) (void)sizeof(PFN_vk##name);
#define VARN_DEVICE(name) (void)sizeof(PFN_vk##name);
#include "vulkan/commands.def"
}
