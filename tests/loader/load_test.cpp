// The three binding steps against libvarn_test_fake_vulkan.so, with dlopen
// routed by fake_dl. The loader's state lives as long as the process and is
// never reset, so every case runs in a process of its own.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string_view>

#include "base/exit.h"
#include "entries.h"
#include "fake_dl.h"
#include "fake_vulkan.h"
#include "vulkan/commands.h"
#include "vulkan/loader.h"

using namespace varn;

namespace {

using testing::ExitedWithCode;

constexpr int openFlags = RTLD_NOW | RTLD_GLOBAL;
const std::string so1 = "libvulkan.so.1";
const std::string so = "libvulkan.so";
constexpr uintptr_t firstInstance = 0x1000, secondInstance = 0x3000;
constexpr uintptr_t firstDevice = 0x2000, secondDevice = 0x4000;

// The fake library as the test sees it. Opening it here (past fake_dl, so it
// is not recorded) before Load gives the loader's dlopen the same handle, so
// refusals can be set up front.
struct Fake {
  FakeVulkanRefuseFn refuse;
  FakeVulkanForgetFn forget;
  FakeVulkanLookupCountFn count;
  FakeVulkanLookupFn lookup;

  std::vector<FakeLookup> lookups() const {
    std::vector<FakeLookup> all;
    for (size_t i = 0; i < count(); ++i) all.push_back(lookup(i));
    return all;
  }
};

Fake openFake() {
  void* lib = __real_dlopen(FAKE_VULKAN, RTLD_NOW);
  if (!lib) std::abort();
  auto sym = [lib](const char* name) {
    void* f = dlsym(lib, name);
    if (!f) std::abort();
    return f;
  };
  return {reinterpret_cast<FakeVulkanRefuseFn>(sym("fakeVulkanRefuse")),
          reinterpret_cast<FakeVulkanForgetFn>(sym("fakeVulkanForget")),
          reinterpret_cast<FakeVulkanLookupCountFn>(sym("fakeVulkanLookupCount")),
          reinterpret_cast<FakeVulkanLookupFn>(sym("fakeVulkanLookup"))};
}

// Runs body in a fresh process, where the loader is still unloaded. body
// writes every mismatch it finds to fail; the child's standard error carries
// them back, so the case passes when it stays empty.
void inFreshProcess(const std::function<void(std::ostream& fail)>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::ostringstream fail;
        body(fail);
        std::fputs(fail.str().c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ExitedWithCode(0), testing::Matcher<const std::string&>(testing::IsEmpty()));
}

// Every entry of step holds the answer of the latest lookup of its name in
// lookups; where that was refused, or there was none, it holds its value in
// before.
void checkStep(std::ostream& fail, Step step, const std::vector<Entry>& before,
               const std::vector<FakeLookup>& lookups) {
  const std::vector<Entry> after = Entries();
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].step != step) continue;
    void* want = before[i].value;
    for (const FakeLookup& l : lookups) {
      if (l.name == after[i].name && l.answer) want = l.answer;
    }
    if (after[i].value != want) {
      fail << after[i].name << ": entry " << after[i].value << ", want " << want << "\n";
    }
  }
}

void checkOpens(std::ostream& fail, const std::vector<std::string>& names) {
  std::vector<fakedl::Open> want;
  for (const std::string& name : names) want.push_back({name, openFlags});
  if (fakedl::Opens() != want) {
    fail << "dlopen calls:";
    for (const fakedl::Open& o : fakedl::Opens()) fail << " " << o.name << "/" << o.flags;
    fail << "\n";
  }
}

void checkError(std::ostream& fail, const base::Error& err, const std::string& want) {
  if (err.Text() != want) fail << "Load: \"" << err.Text() << "\", want \"" << want << "\"\n";
}

struct LibraryCase {
  const char* what;
  const char* so1Fails;  // the dlerror text of a failing open, or null to open the fake
  const char* soFails;
  std::vector<std::string> opened;
  const char* error;  // "" for success
};

TEST(LoadLibrary, NamesTriedInOrder) {
  const LibraryCase cases[] = {
      {"libvulkan.so.1 present", nullptr, nullptr, {so1}, ""},
      {"only libvulkan.so", "so.1: not here", nullptr, {so1, so}, ""},
      {"neither", "so.1: not here", "so: not here", {so1, so}, "vulkan: load loader: so: not here"},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.what);
    inFreshProcess([&](std::ostream& fail) {
      c.so1Fails ? fakedl::Fail(so1, c.so1Fails) : fakedl::Route(so1, FAKE_VULKAN);
      c.soFails ? fakedl::Fail(so, c.soFails) : fakedl::Route(so, FAKE_VULKAN);
      const Fake fake = openFake();
      const std::vector<Entry> unloaded = Entries();

      const base::Error err = vulkan::Load();
      checkError(fail, err, c.error);
      checkOpens(fail, c.opened);
      // Success binds the globals from the fake; failure binds nothing.
      checkStep(fail, Step::Global, unloaded, fake.lookups());
      if (err) {
        if (err.Cause().Text() != c.soFails) fail << "cause: " << err.Cause().Text() << "\n";
        if (fake.count() != 0) fail << "lookups after a failed Load\n";
      }
    });
  }
}

TEST(LoadLibrary, RetriesBothNamesAfterFailure) {
  inFreshProcess([](std::ostream& fail) {
    fakedl::Fail(so1, "so.1: not here");
    fakedl::Fail(so, "so: not here");
    const Fake fake = openFake();
    const std::vector<Entry> unloaded = Entries();
    if (!vulkan::Load()) fail << "first Load succeeded\n";
    if (Entries() != unloaded) fail << "a failed Load changed entries\n";

    fakedl::Route(so1, FAKE_VULKAN);
    checkError(fail, vulkan::Load(), "");
    checkOpens(fail, {so1, so, so1});
    checkStep(fail, Step::Global, unloaded, fake.lookups());
  });
}

TEST(LoadLibrary, SecondLoadOpensAndBindsNothing) {
  inFreshProcess([](std::ostream& fail) {
    fakedl::Route(so1, FAKE_VULKAN);
    const Fake fake = openFake();
    checkError(fail, vulkan::Load(), "");
    const std::vector<Entry> loaded = Entries();
    fakedl::ForgetOpens();
    fake.forget();

    checkError(fail, vulkan::Load(), "");
    checkOpens(fail, {});
    if (fake.count() != 0) fail << "the second Load looked up " << fake.count() << " names\n";
    if (Entries() != loaded) fail << "the second Load changed entries\n";
  });
}

TEST(LoadLibrary, LibraryWithoutLookupAborts) {
  // The dlerror text of the same failed lookup, as the loader will see it.
  void* lib = __real_dlopen(FAKE_NOLOOKUP, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(dlsym(lib, "vkGetInstanceProcAddr"), nullptr);
  const std::string text = dlerror();

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The registered release shows that the abort path ran, not a bare exit.
  // It meets a dynamic loader error of its own, which takes the place of the
  // first in the dynamic loader's buffer but not in the abort's message.
  EXPECT_EXIT(
      {
        base::Defer([lib] {
          if (!dlsym(lib, "vkSomethingElseEntirely")) dlerror();
          std::fputs("released\n", stderr);
        });
        fakedl::Route(so1, FAKE_NOLOOKUP);
        (void)vulkan::Load();
      },
      ExitedWithCode(2),
      // The trace begins at the frame that aborted, named with its line.
      testing::AllOf(testing::StartsWith("released\npanic: " + text + "\n\n#0 0x"),
                     testing::HasSubstr(" in varn::vulkan::Load() vulkan/loader.cpp:")));
}

TEST(LoadSteps, LookupOrder) {
  inFreshProcess([](std::ostream& fail) {
    fakedl::Route(so1, FAKE_VULKAN);
    const Fake fake = openFake();
    checkError(fail, vulkan::Load(), "");
    vulkan::LoadInstance(firstInstance);
    vulkan::LoadDevice(firstDevice);

    struct Want {
      FakeVia via;
      uintptr_t handle;
      std::string name;
    };
    std::vector<Want> want;
    for (Step step : {Step::Global, Step::Instance, Step::Device}) {
      for (const Entry& e : Entries()) {
        if (e.step != step) continue;
        if (step == Step::Global) want.push_back({FakeViaInstance, 0, e.name});
        if (step == Step::Instance) want.push_back({FakeViaInstance, firstInstance, e.name});
        if (step == Step::Device) want.push_back({FakeViaDevice, firstDevice, e.name});
      }
      // The device lookup comes from the instance, after its commands.
      if (step == Step::Instance) {
        want.push_back({FakeViaInstance, firstInstance, "vkGetDeviceProcAddr"});
      }
    }
    const std::vector<FakeLookup> got = fake.lookups();
    if (got.size() != want.size()) fail << got.size() << " lookups, want " << want.size() << "\n";
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      if (got[i].via != want[i].via || got[i].handle != want[i].handle ||
          got[i].name != want[i].name) {
        fail << "lookup " << i << ": " << got[i].via << " " << got[i].handle << " " << got[i].name
             << ", want " << want[i].via << " " << want[i].handle << " " << want[i].name << "\n";
        break;
      }
    }
  });
}

// The two lookups are entries of their own, for other loaders to start from:
// the library's exported vkGetInstanceProcAddr once Load has run, and the
// instance's answer for vkGetDeviceProcAddr once LoadInstance has.
TEST(LoadSteps, LookupEntriesAreTheLibrarysAndTheInstancesAnswers) {
  inFreshProcess([](std::ostream& fail) {
    fakedl::Route(so1, FAKE_VULKAN);
    const Fake fake = openFake();
    if (vulkan::VkGetInstanceProcAddr || vulkan::VkGetDeviceProcAddr) fail << "bound before Load\n";
    checkError(fail, vulkan::Load(), "");
    void* exported = dlsym(__real_dlopen(FAKE_VULKAN, RTLD_NOW), "vkGetInstanceProcAddr");
    if (reinterpret_cast<void*>(vulkan::VkGetInstanceProcAddr) != exported) {
      fail << "VkGetInstanceProcAddr is not the library's symbol\n";
    }
    if (vulkan::VkGetDeviceProcAddr) fail << "VkGetDeviceProcAddr bound by Load\n";
    fake.forget();
    vulkan::LoadInstance(firstInstance);
    void* answer = nullptr;
    for (const FakeLookup& l : fake.lookups()) {
      if (std::string_view(l.name) == "vkGetDeviceProcAddr") answer = l.answer;
    }
    if (!answer || reinterpret_cast<void*>(vulkan::VkGetDeviceProcAddr) != answer) {
      fail << "VkGetDeviceProcAddr is not the instance's answer\n";
    }
  });
}

struct RefusalCase {
  const char* what;
  Step step;
  std::vector<const char*> refused;
  // The step ran before for another instance or device, answering every name.
  bool again;
};

TEST(LoadSteps, RefusedNamesKeepTheirEntries) {
  // First and last of their groups, to catch a loop that stops early or late.
  const std::vector<const char*> instanceMisses = {
      "vkAcquireDrmDisplayEXT", "vkCreateDebugUtilsMessengerEXT", "vkDestroyDebugUtilsMessengerEXT",
      "vkSubmitDebugUtilsMessageEXT"};
  const std::vector<const char*> deviceMisses = {"vkAcquireNextImage2KHR", "vkCreateSwapchainKHR",
                                                 "vkQueuePresentKHR",
                                                 "vkWriteSamplerDescriptorsEXT"};
  const RefusalCase cases[] = {
      {"Vulkan 1.0 loader", Step::Global, {"vkEnumerateInstanceVersion"}, false},
      {"instance without extensions", Step::Instance, instanceMisses, false},
      {"second instance without extensions", Step::Instance, instanceMisses, true},
      {"device without extensions", Step::Device, deviceMisses, false},
      {"second device without extensions", Step::Device, deviceMisses, true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    inFreshProcess([&](std::ostream& fail) {
      fakedl::Route(so1, FAKE_VULKAN);
      const Fake fake = openFake();
      auto runStep = [&](uintptr_t instance, uintptr_t device) {
        if (c.step == Step::Global) checkError(fail, vulkan::Load(), "");
        if (c.step == Step::Instance) vulkan::LoadInstance(instance);
        if (c.step == Step::Device) vulkan::LoadDevice(device);
      };
      if (c.step != Step::Global) checkError(fail, vulkan::Load(), "");
      if (c.step == Step::Device) vulkan::LoadInstance(firstInstance);
      if (c.again) runStep(firstInstance, firstDevice);

      const std::vector<Entry> before = Entries();
      for (const char* name : c.refused) fake.refuse(name);
      fake.forget();
      runStep(secondInstance, secondDevice);
      checkStep(fail, c.step, before, fake.lookups());

      size_t misses = 0;
      for (const FakeLookup& l : fake.lookups()) misses += l.answer == nullptr;
      if (misses != c.refused.size()) fail << misses << " refused lookups\n";
    });
  }
}

}  // namespace
