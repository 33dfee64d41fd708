// SDL's Vulkan header before the loader's: SDL declares the handles it needs
// as Vulkan's headers do, so the two agree.
#include <SDL3/SDL_vulkan.h>
#include <varn/vulkan/commands.h>

#include <type_traits>

#ifdef VARN_SYSTEM_VK_HEADER_VERSION
static_assert(VK_HEADER_VERSION == VARN_SYSTEM_VK_HEADER_VERSION,
              "Vulkan headers not the system's");
#endif

static_assert(std::is_same_v<decltype(varn::vulkan::VkDestroySurfaceKHR),
                             void (*)(VkInstance, VkSurfaceKHR, const VkAllocationCallbacks*)>);
