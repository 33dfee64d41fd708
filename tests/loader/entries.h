// The loader's command entries as data: name, binding step and current value,
// in the order of vulkan/commands.def.
#pragma once

#include <string>
#include <vector>

#include "vulkan/commands.h"

enum class Step { Global, Instance, Device };

struct Entry {
  std::string name;
  Step step;
  void* value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline std::vector<Entry> Entries() {
  return {
#define VARN_GLOBAL(name, guard) \
  {"vk" #name, Step::Global, reinterpret_cast<void*>(varn::vulkan::Vk##name)},
#define VARN_INSTANCE(name, guard) \
  {"vk" #name, Step::Instance, reinterpret_cast<void*>(varn::vulkan::Vk##name)},
#define VARN_DEVICE(name, guard) \
  {"vk" #name, Step::Device, reinterpret_cast<void*>(varn::vulkan::Vk##name)},
#include "vulkan/commands.def"
  };
}
