/*
 * Packs colour or depth and stencil clear values into the raw bytes of a ClearValue, at the
 * offsets Vulkan's VkClearValue union uses.
 */
#include <cstring>

#include "vk/vk.h"

namespace varn::vk {
namespace {

template <class T>
void put(ClearValue& value, size_t offset, T field) {
  std::memcpy(value.Bytes + offset, &field, sizeof field);
}

}  // namespace

ClearValue ClearColor(float red, float green, float blue, float alpha) {
  ClearValue value;
  put(value, 0, red);
  put(value, 4, green);
  put(value, 8, blue);
  put(value, 12, alpha);
  return value;
}

ClearValue ClearDepthStencil(float depth, uint32_t stencil) {
  ClearValue value;
  put(value, 0, depth);
  put(value, 4, stencil);
  return value;
}

}  // namespace varn::vk
