// A newcomer's mistakes, one a run (the loader's entries live as long as the
// process): each prints the error it gets, none may crash. Then what a
// program can branch on: the result a failed instance creation was made from.
#include <varn/vk/vk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vk = varn::vk;

namespace {

vk::Error Run(const char* mistake) {
  if (std::strcmp(mistake, "no-load") == 0) {
    return vk::CreateInstance({.ApplicationName = "mistakes"}).err;
  }
  if (vk::Error err = vk::Load()) return err;
  if (std::strcmp(mistake, "no-device") == 0) return vk::Device{}.CreateFence(false).err;
  const bool surface = std::strcmp(mistake, "no-surface-extension") == 0;
  const bool swapchain = std::strcmp(mistake, "no-swapchain-extension") == 0;
  if (!surface && !swapchain) return vk::Error::New(std::string("no mistake ") + mistake);
  // Neither the instance nor the device asks for an extension.
  auto [instance, err] = vk::CreateInstance({.ApplicationName = "mistakes"});
  if (err) return err;
  auto [gpus, listErr] = instance.EnumeratePhysicalDevices();
  if (listErr || gpus.empty()) return listErr ? listErr : vk::Error::New("no GPU");
  vk::Error made;
  if (surface) {
    made = gpus[0].SurfaceFormats(vk::SurfaceKHR{}).err;
  } else {
    auto [device, queue, deviceErr] = gpus[0].CreateDevice({.GraphicsFamily = 0});
    if (deviceErr) return deviceErr;
    made = device.CreateSwapchain({}).err;
    device.Destroy();
  }
  instance.Destroy();
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "missing-layer") == 0) {
    if (vk::Error err = vk::Load()) return 1;
    const vk::Error err =
        vk::CreateInstance({.ApplicationName = "mistakes", .Layers = {"VK_LAYER_VARN_missing"}})
            .err;
    std::printf("%s\nResultOf: %d\nResultOf(no error): %d\n", std::string(err.Text()).c_str(),
                int(vk::ResultOf(err)), int(vk::ResultOf(vk::Error{})));
    return 0;
  }
  const vk::Error err = Run(argv[1]);
  std::printf("%s\n", err ? std::string(err.Text()).c_str() : "no error");
  return 0;
}
