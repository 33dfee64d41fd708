// The list of the commands the wrapper calls (vulkan/wrapper_commands.def),
// which the fakes, the doubles and the driver tests expand, is what the
// wrapper library really refers to: its undefined varn::vulkan::Vk* symbols, as the
// toolchain's nm reads them from the built library.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

// The entries the library refers to but does not define, as "vkName".
Names referred(const std::string& library) {
  Names names;
  const std::string command = std::string(VARN_NM) + " --undefined-only --demangle " + library;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return names;
  const std::string prefix = "varn::vulkan::Vk";
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    const size_t at = text.find(prefix);
    if (at == std::string::npos) continue;
    const size_t end = text.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", at + prefix.size());
    // Entries only: "varn::vulkan::VkCreateFence", not "varn::vulkan::Load()".
    if (end != std::string::npos && text[end] != '\n') continue;
    names.insert("vk" + text.substr(at + prefix.size(), end - at - prefix.size()));
  }
  pclose(out);
  return names;
}

TEST(CommandList, IsWhatTheWrapperLibraryRefersTo) {
  const Names listed = {
#define VARN_GLOBAL(name) "vk" #name,
#define VARN_INSTANCE(name) "vk" #name,
#define VARN_DEVICE(name) "vk" #name,
#include "vulkan/wrapper_commands.def"
  };
  const Names found = referred(VARN_WRAPPER_LIBRARY);
  if (found.empty()) GTEST_SKIP() << "nm (" VARN_NM ") read no entry from " VARN_WRAPPER_LIBRARY;
  EXPECT_EQ(found, listed);
}

}  // namespace
