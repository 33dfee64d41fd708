// The command table itself: which names each binding step gets, how often
// and in which order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "entries.h"

using namespace varn;

namespace {

std::string ReadHeader(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesOf(Step step) {
  std::vector<std::string> names;
  for (const Entry& e : Entries()) {
    if (e.step == step) names.push_back(e.name);
  }
  return names;
}

TEST(CommandTable, GroupSizes) {
  EXPECT_EQ(namesOf(Step::Global).size(), 4u);
  EXPECT_EQ(namesOf(Step::Instance).size(), 64u);
  EXPECT_EQ(namesOf(Step::Device).size(), 445u);
}

TEST(CommandTable, GlobalsInBindingOrder) {
  EXPECT_EQ(namesOf(Step::Global),
            (std::vector<std::string>{"vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                                      "vkEnumerateInstanceLayerProperties",
                                      "vkEnumerateInstanceVersion"}));
}

// Strictly rising byte order also means no name repeats within a group.
TEST(CommandTable, InstanceAndDeviceGroupsInStrictByteOrder) {
  for (Step step : {Step::Instance, Step::Device}) {
    const std::vector<std::string> names = namesOf(step);
    for (size_t i = 1; i < names.size(); ++i) {
      EXPECT_LT(names[i - 1], names[i]) << "at " << i;
    }
  }
}

TEST(CommandTable, EachNameOnceAcrossGroups) {
  std::map<std::string, int> seen;
  for (const Entry& e : Entries()) ++seen[e.name];
  EXPECT_EQ(seen.size(), 513u);
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  // The two lookup entries are bound apart from the table.
  EXPECT_FALSE(seen.count("vkGetInstanceProcAddr"));
  EXPECT_FALSE(seen.count("vkGetDeviceProcAddr"));
}

// Vulkan requires a command to be looked up through the object it is
// dispatched on: its first parameter decides its step. A generic entry (a
// command these headers do not declare) has no parameters to tell it; the
// table alone says its step.
template <class R, class... Params>
constexpr std::optional<Step> stepOf(R (*)(Params...)) {
  if constexpr (sizeof...(Params) == 0) {
    return std::nullopt;
  } else {
    using First = std::tuple_element_t<0, std::tuple<Params...>>;
    if constexpr (std::is_same_v<First, VkInstance> || std::is_same_v<First, VkPhysicalDevice>) {
      return Step::Instance;
    } else if constexpr (std::is_same_v<First, VkDevice> || std::is_same_v<First, VkQueue> ||
                         std::is_same_v<First, VkCommandBuffer>) {
      return Step::Device;
    } else {
      return Step::Global;
    }
  }
}

TEST(CommandTable, EachTypedCommandInTheStepOfItsDispatch) {
  const std::map<std::string, std::optional<Step>> dispatch = {
#define VARN_ANY(name) {"vk" #name, stepOf(decltype(vulkan::Vk##name)())},
#define VARN_GLOBAL(name, guard) VARN_ANY(name)
#define VARN_INSTANCE(name, guard) VARN_ANY(name)
#define VARN_DEVICE(name, guard) VARN_ANY(name)
#include "vulkan/commands.def"
#undef VARN_ANY
  };
  for (const Entry& e : Entries()) {
    if (const std::optional<Step> step = dispatch.at(e.name)) {
      EXPECT_EQ(int(*step), int(e.step)) << e.name;
    }
  }
}

// The table's macros decide which entries have their command's type: exactly
// those whose PFN_ type the headers in use declare, whatever their revision.
// A wrong macro would make an entry generic where its type exists, or fail to
// compile where it does not.
TEST(CommandTable, EntriesAreTypedExactlyWhereTheHeadersDeclareTheCommand) {
  const std::string header = ReadHeader(VARN_VULKAN_CORE_H);
  ASSERT_FALSE(header.empty()) << "cannot read " << VARN_VULKAN_CORE_H;
  ASSERT_NE(header.find("#define VK_HEADER_VERSION " + std::to_string(VK_HEADER_VERSION) + "\n"),
            std::string::npos)
      << VARN_VULKAN_CORE_H << " is not the header this test was compiled with";
  const std::pair<std::string, bool> typed[] = {
#define VARN_ANY(name) \
  {"vk" #name, !std::is_same_v<decltype(vulkan::Vk##name), PFN_vkVoidFunction>},
#define VARN_GLOBAL(name, guard) VARN_ANY(name)
#define VARN_INSTANCE(name, guard) VARN_ANY(name)
#define VARN_DEVICE(name, guard) VARN_ANY(name)
#include "vulkan/commands.def"
#undef VARN_ANY
  };
  std::vector<std::string> generic;
  for (const auto& [name, isTyped] : typed) {
    const bool declared = header.find(" (VKAPI_PTR *PFN_" + name + ")(") != std::string::npos;
    EXPECT_EQ(isTyped, declared) << name;
    if (!isTyped) generic.push_back(name);
  }
  RecordProperty("generic_entries", int(generic.size()));
  RecordProperty("header_version", VK_HEADER_VERSION);
}

// The list of the commands the wrapper calls is a part of the table, each
// command in the same group.
TEST(CommandTable, HoldsTheWrappersCommandsInTheirGroups) {
  std::map<std::string, Step> steps;
  for (const Entry& e : Entries()) steps[e.name] = e.step;
  const std::pair<std::string, Step> listed[] = {
#define VARN_GLOBAL(name) {"vk" #name, Step::Global},
#define VARN_INSTANCE(name) {"vk" #name, Step::Instance},
#define VARN_DEVICE(name) {"vk" #name, Step::Device},
#include "vulkan/wrapper_commands.def"
  };
  for (const auto& [name, step] : listed) {
    ASSERT_EQ(steps.count(name), 1u) << name;
    EXPECT_EQ(int(steps.at(name)), int(step)) << name;
  }
}

}  // namespace
