// Opens the Vulkan loader library and binds every command entry of
// vulkan/commands.h in three steps: Load (the global commands), LoadInstance
// (once an instance exists) and LoadDevice (once a logical device exists).
// The entries serve one instance and one device at a time; nothing is ever
// unbound and the library is never closed.
#pragma once

#include <cstdint>

#include "../base/error.h"

namespace varn::vulkan {

// Opens "libvulkan.so.1", else "libvulkan.so", and binds the global commands.
// Does nothing once it has succeeded; after a failure nothing is kept and the
// next call tries both names again. A library without "vkGetInstanceProcAddr"
// aborts the process.
base::Error Load();

// Binds the instance-level commands for instance, then vkGetDeviceProcAddr;
// false when the instance gives no vkGetDeviceProcAddr.
bool LoadInstance(uintptr_t instance);

// Binds the device-level commands for device; binds none when LoadInstance
// found no vkGetDeviceProcAddr.
void LoadDevice(uintptr_t device);

}  // namespace varn::vulkan
