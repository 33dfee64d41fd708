// The wrapper's foundation: result texts, the result-to-error rule, the error
// value, the text conversions and a failing Load.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_dl.h"
#include "heap_count.h"
#include "vk/internal.h"

using namespace varn;

namespace {

// The named codes come first; the rest must fall back to "VkResult(n)" with the signed decimal
// value. The two ends of int32_t check that the fallback loses no digit and no sign.
TEST(Result, String) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "VK_SUCCESS"},
      {1, "VK_NOT_READY"},
      {2, "VK_TIMEOUT"},
      {5, "VK_INCOMPLETE"},
      {1000001003, "VK_SUBOPTIMAL_KHR"},
      {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {-3, "VK_ERROR_INITIALIZATION_FAILED"},
      {-4, "VK_ERROR_DEVICE_LOST"},
      {-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
      {-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
      {-9, "VK_ERROR_INCOMPATIBLE_DRIVER"},
      {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
      // EventSet and EventReset have constants but no text.
      {3, "VkResult(3)"},
      {4, "VkResult(4)"},
      // VK_ERROR_MEMORY_MAP_FAILED
      {-5, "VkResult(-5)"},
      // VK_ERROR_LAYER_NOT_PRESENT
      {-6, "VkResult(-6)"},
      // VK_ERROR_SURFACE_LOST_KHR
      {-1000000000, "VkResult(-1000000000)"},
      // VK_ERROR_NATIVE_WINDOW_IN_USE_KHR
      {-1000000001, "VkResult(-1000000001)"},
      {INT32_MIN, "VkResult(-2147483648)"},
      {INT32_MAX, "VkResult(2147483647)"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(vk::String(vk::Result(value)), text) << value;
}

// Positive status codes such as Incomplete and SuboptimalKHR count as not ok, just like the
// negative errors; callers that accept one of them must compare for it themselves.
TEST(Result, OkOnlyForSuccess) {
  for (vk::Result r : {vk::NotReady, vk::Timeout, vk::EventSet, vk::EventReset, vk::Incomplete,
                       vk::SuboptimalKHR, vk::ErrorOutOfHostMem, vk::ErrorOutOfDateKHR}) {
    EXPECT_FALSE(vk::Ok(r)) << r;
  }
  EXPECT_TRUE(vk::Ok(vk::Success));
}

TEST(AsError, Texts) {
  struct Case {
    VkResult result;
    const char* command;
    const char* suffix;
    const char* text;  // "" for no error
  };
  // The suffix is joined to the command with nothing between them, so "vkEnumeratePhysicalDevices"
  // with "(list)" must read the same as the whole name given as the command.
  const Case cases[] = {
      {VK_SUCCESS, "vkCreateInstance", "", ""},
      {VK_SUCCESS, "", "", ""},
      {VK_INCOMPLETE, "vkEnumeratePhysicalDevices(list)", "",
       "vkEnumeratePhysicalDevices(list): VK_INCOMPLETE"},
      {VK_INCOMPLETE, "vkEnumeratePhysicalDevices", "(list)",
       "vkEnumeratePhysicalDevices(list): VK_INCOMPLETE"},
      {VkResult(-6), "vkCreateInstance", "", "vkCreateInstance: VkResult(-6)"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImage", "",
       "vkCreateImage: VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      // A status code is not success.
      {VK_SUBOPTIMAL_KHR, "vkQueuePresentKHR", "", "vkQueuePresentKHR: VK_SUBOPTIMAL_KHR"},
  };
  for (const Case& c : cases) {
    const vk::Error err = vk::asError(c.result, c.command, c.suffix);
    // An error must be set exactly when the expected text is non-empty, so both VK_SUCCESS rows
    // must convert to false, even the one that names a command.
    EXPECT_EQ(bool(err), *c.text != 0) << c.text;
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_FALSE(err.Cause()) << c.text;
  }
}

// The outcomes go into plain bools and the counter is read again before the first EXPECT, so
// nothing gtest allocates can fall between the two readings.
TEST(Error, NoErrorAllocatesNothing) {
  const uint64_t before = heap::Allocations();
  const base::Error none;
  const base::Error copy = none;
  const base::Error success = vk::asError(VK_SUCCESS, "vkEnumeratePhysicalDevices", "(list)");
  // The chain stops at the first true operand, so a false result proves all four: neither the copy
  // nor the success is an error, the copy has no cause, and no error does not count as "the same
  // error" as no error.
  const bool anyError = copy || success || copy.Cause() || copy.Is(none);
  const bool noText = copy.Text().empty();
  const uint64_t after = heap::Allocations();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(anyError);
  EXPECT_TRUE(noText);
  // The counter does see a failure's allocation.
  const base::Error failure = vk::asError(VK_INCOMPLETE, "vkEnumeratePhysicalDevices", "(list)");
  EXPECT_GT(heap::Allocations(), after);
}

// Wrap puts its prefix before the wrapped text, and Cause takes off one layer: from "vk: load:
// dlopen: ..." it gives "load: dlopen: ...". Is looks through those layers from the outside in, so
// the wrapper matches its cause but the cause does not match its wrapper.
TEST(Error, CauseAndIs) {
  const base::Error cause = base::Error::New("dlopen: no such file");
  const base::Error wrapped = base::Error::Wrap("vk: ", base::Error::Wrap("load: ", cause));
  EXPECT_EQ(wrapped.Text(), "vk: load: dlopen: no such file");
  EXPECT_EQ(wrapped.Cause().Text(), "load: dlopen: no such file");
  EXPECT_TRUE(wrapped.Is(cause));
  EXPECT_TRUE(wrapped.Is(wrapped.Cause()));
  EXPECT_TRUE(cause.Is(cause));
  EXPECT_FALSE(cause.Is(wrapped));
  // Is asks for the same error, not an equal text.
  EXPECT_FALSE(wrapped.Is(base::Error::New("dlopen: no such file")));
  EXPECT_FALSE(wrapped.Is(base::Error()));
}

// Digits are lower case without leading zeros, and zero still keeps one digit.
TEST(Hex, ZeroIncluded) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0x0"}, {1, "0x1"}, {0xabcdef, "0xabcdef"}, {UINT64_MAX, "0xffffffffffffffff"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(base::Hex(value), text);
}

TEST(Cstr, NulTerminatedCopy) {
  const std::string empty;
  const char* p = vk::cstr(empty);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, '\0');
  // A zero byte inside the text is copied like any other.
  const std::string inner("a\0b", 3);
  // Four bytes are compared: the three of the text and the terminator after them. The explicit
  // length 3 above matters, since building the string from the literal alone would stop at its
  // inner zero.
  EXPECT_EQ(std::memcmp(vk::cstr(inner), "a\0b\0", 4), 0);
}

TEST(CstrArray, SameLengthAndOrder) {
  const std::vector<std::string> none;
  EXPECT_TRUE(vk::cstrArray(none).empty());
  // What callers hand Vulkan for an empty list.
  std::vector<const char*> empty = vk::cstrArray(none);
  EXPECT_EQ(vk::dataOrNull(empty), nullptr);

  // The empty text in the middle must keep its place as a pointer to "", neither dropped nor
  // turned into null, or the later names would shift.
  const std::vector<std::string> texts = {"VK_KHR_surface", "", "VK_EXT_debug_utils"};
  const std::vector<const char*> pointers = vk::cstrArray(texts);
  ASSERT_EQ(pointers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_STREQ(pointers[i], texts[i].c_str());
}

TEST(GoStr, StopsAtFirstZeroOrArrayEnd) {
  struct Case {
    const char* what;
    std::string bytes;  // the array's first bytes; the rest are zero
    std::string text;
  };
  // The explicit length 9 keeps the leading zero and the name behind it; without it the string
  // would be empty, and the case could not show that reading stops at the first zero.
  const Case cases[] = {
      {"first byte zero", std::string("\0llvmpipe", 9), ""},
      {"name", "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"zero in the last byte", std::string(255, 'x'), std::string(255, 'x')},
      {"no zero byte", std::string(256, 'x'), std::string(256, 'x')},
  };
  for (const Case& c : cases) {
    // Zero-filled, so 255 copied bytes leave one terminator in the last place, while 256 leave
    // none and only the array's size can end the text.
    char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};
    static_assert(sizeof name == 256);
    // Copies by length, so inner zeros survive and no terminator is added. The assertion above
    // ties the longest case, 256 bytes, to the array's size, so the copy cannot run past it.
    std::memcpy(name, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(vk::goStr(name), c.text) << c.what;
  }
}

TEST(Load, FailureWrapsTheLoadersError) {
  // A failed Load keeps nothing, so this process stays unloaded for others.
  fakedl::Fail("libvulkan.so.1", "libvulkan.so.1: cannot open shared object file");
  // Both library names have to fail for Load to fail, and the error expected below carries this
  // second name's message, not the first's.
  fakedl::Fail("libvulkan.so", "libvulkan.so: cannot open shared object file");
  const vk::Error err = vk::Load();
  EXPECT_EQ(err.Text(), "vk: vulkan: load loader: libvulkan.so: cannot open shared object file");
  EXPECT_EQ(err.Cause().Text(),
            "vulkan: load loader: libvulkan.so: cannot open shared object file");
  EXPECT_TRUE(err.Is(err.Cause()));
  // Each Cause removes one prefix: first "vk: ", then "vulkan: load loader: ", which leaves the
  // loader's own message.
  EXPECT_EQ(err.Cause().Cause().Text(), "libvulkan.so: cannot open shared object file");
}

}  // namespace
