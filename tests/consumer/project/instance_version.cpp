// The loader without the wrapper: its entries are Vulkan's commands.
#include <varn/vulkan/commands.h>
#include <varn/vulkan/loader.h>

#include <cstdio>
#include <string>

int main() {
  if (varn::base::Error err = varn::vulkan::Load()) {
    std::fprintf(stderr, "%s\n", std::string(err.Text()).c_str());
    return 1;
  }
  uint32_t version = 0;
  // A failing call ends here with status 1 and its raw VkResult on standard error, so the line
  // below prints only a version that Vulkan filled in.
  if (VkResult r = varn::vulkan::VkEnumerateInstanceVersion(&version); r != VK_SUCCESS) {
    std::fprintf(stderr, "vkEnumerateInstanceVersion: %d\n", int(r));
    return 1;
  }
  // The version is one packed integer: 4206592, which is (1 << 22) + (3 << 12), prints "Vulkan
  // 1.3".
  std::printf("Vulkan %u.%u\n", VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version));
  return 0;
}
