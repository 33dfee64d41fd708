// A library that opens but exports no "vkGetInstanceProcAddr".
extern "C" int fakeVulkanWithoutLookup() { return 1; }
