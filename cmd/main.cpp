// The Varn Player: opens a resizable window and clears it to blue every frame
// with Vulkan, rebuilding everything that depends on the window's size when
// the swapchain stops matching it.
//
// SDL3 and the Vulkan loader are opened at run time, never linked. Every SDL
// and Vulkan call is made from the thread main starts on, so nothing is
// locked, but the one that the other thread, the quit thread, makes:
// SDL_PushEvent, which SDL makes safe from any thread (cmd/quit.h).
//
// Every Vulkan object has its release registered right after it is made. The
// releases run newest first on a normal end and on an abort; a fatal exit runs
// none (see base/exit.h).

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/exit.h"
#include "cmd/display.h"
#include "cmd/quit.h"
#include "cmd/sdl_abi.h"
#include "vk/vk.h"

using namespace varn;

namespace {

using base::Error;

// ---------------------------------------------------------------------------
// The windowing library: nine SDL3 functions, bound by loadSDLMissing.

// Each SDL3 function as (entry point, symbol, signature). (clang-format
// versions lay a pointer parameter in a macro out differently.)
// clang-format off
#define VARN_SDL_FUNCTIONS(X)                                                             \
  X(sdlInit, "SDL_Init", bool(uint32_t flags))                                            \
  X(sdlQuit, "SDL_Quit", void())                                                          \
  X(sdlGetError, "SDL_GetError", const char*())                                           \
  X(sdlCreateWindow, "SDL_CreateWindow",                                                  \
    uintptr_t(const char* title, int32_t width, int32_t height, uint64_t flags))          \
  X(sdlDestroyWindow, "SDL_DestroyWindow", void(uintptr_t window))                        \
  X(sdlVulkanGetInstanceExtensions, "SDL_Vulkan_GetInstanceExtensions",                   \
    const char* const*(uint32_t * count))                                                 \
  X(sdlVulkanCreateSurface, "SDL_Vulkan_CreateSurface",                                   \
    bool(uintptr_t window, uintptr_t instance, const void* allocator, uint64_t* surface)) \
  X(sdlPollEvent, "SDL_PollEvent", bool(void* event))                                     \
  X(sdlGetWindowSizeInPixels, "SDL_GetWindowSizeInPixels",                                \
    bool(uintptr_t window, int32_t * width, int32_t * height))
// clang-format on

#define VARN_DECLARE(entry, symbol, signature) std::add_pointer_t<signature> entry = nullptr;
VARN_SDL_FUNCTIONS(VARN_DECLARE)
#undef VARN_DECLARE

bool loaded = false;

// Beyond the nine: looked up where SDL has them, and not missed where it has
// not. Without a wait, a pass that shows nothing sleeps 5 ms; without a push,
// a quit signal is seen at the next pass.
bool (*sdlWaitEventTimeout)(void* event, int32_t timeoutMs) = nullptr;
bool (*sdlPushEvent)(void* event) = nullptr;

// A new string from a NUL-terminated text, or the empty string for null.
std::string cstr(const char* text) { return text ? std::string(text) : std::string(); }

// The string's bytes and one zero byte, for as long as the caller keeps it.
std::vector<char> cbytes(std::string_view text) {
  std::vector<char> bytes(text.size() + 1, '\0');
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// SDL's current error message, empty when it has none.
std::string sdlError() { return cstr(sdlGetError()); }

// A function that is missing aborts on the spot, with the dynamic loader's
// text: every one must be there, also those the program never calls.
template <class Entry>
void bindSDL(Entry& entry, void* lib, const char* symbol) {
  dlerror();
  void* f = dlsym(lib, symbol);
  if (!f) base::Panic(cstr(dlerror()));
  entry = reinterpret_cast<Entry>(f);
}

Error loadSDLMissing() {
  if (loaded) return {};
  void* lib = dlopen("libSDL3.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return Error::Wrap("win: load SDL3: ", Error::New(cstr(dlerror())));
#define VARN_BIND(entry, symbol, signature) bindSDL(entry, lib, symbol);
  VARN_SDL_FUNCTIONS(VARN_BIND)
#undef VARN_BIND
  sdlWaitEventTimeout =
      reinterpret_cast<decltype(sdlWaitEventTimeout)>(dlsym(lib, "SDL_WaitEventTimeout"));
  sdlPushEvent = reinterpret_cast<decltype(sdlPushEvent)>(dlsym(lib, "SDL_PushEvent"));
  loaded = true;
  return {};
}

// SDL3's flags and event layout.
using namespace sdl;

// ---------------------------------------------------------------------------
// What the program holds for its whole run.

constexpr int32_t WIN_WIDTH = 1280;
constexpr int32_t WIN_HEIGHT = 720;
constexpr uint64_t noTimeout = UINT64_MAX;

uintptr_t windowHandler = 0;

vk::Instance vkInstance;
vk::SurfaceKHR vkSurf;
vk::PhysicalDevice vkPhysDevice;
vk::DeviceLimits vkLimits;
uint32_t gfx = 0;
vk::Device vkDevice;
vk::Queue vkQueue;

vk::Format vkFormat = vk::FormatUndefined;
uint32_t vkColorSpace = 0;
vk::PresentMode vkPresentMode = vk::PresentModeFIFO;
vk::RenderPass vkRenderPass;
vk::CommandPool vkCommandPool;
std::vector<vk::CommandBuffer> vkCommands;

// Per frame: one frame is in flight at a time. The render pass relies on it:
// its dependency does not order one frame's depth clear after the previous
// frame's depth writes (vk/pipeline.cpp), the fence wait in drawFrame does.
vk::Semaphore imageAvailable;
vk::Fence inFlight;

// The swapchain state: everything that depends on the window's size. Each
// image has its own render-finished semaphore: nothing says when a
// presentation has finished waiting on one, but once its image is acquired
// again that presentation is over, so the semaphore is free to signal.
vk::SwapchainKHR vkSwapchain;
vk::Extent2D vkExtent;
std::vector<vk::Image> swapImages;
std::vector<vk::ImageView> swapViews;
vk::AllocImage depthImg;
vk::ImageView depthView;
std::vector<vk::Framebuffer> fbs;
std::vector<vk::Semaphore> renderFinished;

// Colour attachment first, depth second, as the render pass orders them.
const vk::ClearValue clearValues[2] = {
    vk::ClearColor(0.0f, 0.4f, 0.7f, 1.0f),
    vk::ClearDepthStencil(1.0f, 0),
};

[[noreturn]] void abortWith(const Error& err) { base::Panic(err.Text()); }

// ---------------------------------------------------------------------------
// Start-up.

void openWindow() {
  display::HandleXErrors();
  if (!sdlInit(initVideo)) base::Fatal("SDL_Init: " + sdlError());
  display::WatchDisplay();
  quit::EnterWindowCreation();
  std::vector<char> title = cbytes("Varn Player");
  windowHandler =
      sdlCreateWindow(title.data(), WIN_WIDTH, WIN_HEIGHT, windowVulkan | windowResizable);
  // Nothing is pushed to an SDL that the failure below shuts down.
  quit::LeaveWindowCreation(windowHandler ? sdlPushEvent : nullptr);
  if (!windowHandler) {
    // SDL_Quit clears SDL's error: it is copied first.
    const std::string why = sdlError();
    sdlQuit();
    base::Fatal("SDL_CreateWindow: " + why);
  }
  display::WatchWindow(windowHandler);
}

std::vector<std::string> instanceExtensions() {
  uint32_t sdlExtCount = 0;
  const char* const* names = sdlVulkanGetInstanceExtensions(&sdlExtCount);
  if (!names) base::Fatal("sdlVulkanGetInstanceExtensions is 0");
  std::vector<std::string> vkExtensions;
  for (uint32_t i = 0; i < sdlExtCount; ++i) vkExtensions.push_back(cstr(names[i]));
  // Asked for whether or not the driver offers it; Vulkan's result says.
  vkExtensions.push_back("VK_EXT_debug_utils");
  return vkExtensions;
}

void bringUpVulkan() {
  if (Error err = vk::Load()) abortWith(err);

  auto [instance, err] = vk::CreateInstance({
      .ApplicationName = "Varn Player",
      .EngineName = "no engine",
      .APIVersion = 0,
      .Layers = {},
      .Extensions = instanceExtensions(),
  });
  // A loader without a command the wrapper calls is broken, which is an
  // abort, not a failed creation.
  if (err.Is(vk::ErrNotBound)) abortWith(err);
  if (err) base::Fatal(err.Text());
  vkInstance = instance;
  base::Defer([instance = vkInstance] { instance.Destroy(); });

  uint64_t vkSurface = 0;
  if (!sdlVulkanCreateSurface(windowHandler, vkInstance.handle, nullptr, &vkSurface)) {
    // Mesa 25 asks the X server while it makes the surface.
    display::CheckDisplay();
    base::Fatal("SDL_Vulkan_CreateSurface: " + sdlError());
  }
  vkSurf = vk::SurfaceKHR{vkSurface};
  base::Defer([instance = vkInstance, surface = vkSurf] { instance.DestroySurface(surface); });

  auto [gpus, listErr] = vkInstance.EnumeratePhysicalDevices();
  if (listErr || gpus.empty()) base::Panic("No Vulkan devices");
  for (vk::PhysicalDevice gpu : gpus) {
    vk::DeviceInfo info = gpu.Info();
    const std::string type(vk::String(info.Type));
    std::printf("%s (%s)\n", info.Name.c_str(), type.c_str());
  }
  // A pipe or a log shows the lines now, not when the process ends.
  base::FlushOutput();
  // The first GPU, whatever its type; no other is considered.
  vkPhysDevice = gpus[0];
  vkLimits = vkPhysDevice.Limits();

  auto [family, familyErr] = vkPhysDevice.GraphicsFamily();
  if (familyErr) abortWith(familyErr);
  gfx = family;
  if (!vkPhysDevice.SurfaceSupport(gfx, vkSurf)) {
    display::CheckDisplay();
    base::Fatal("graphics queue cannot present");
  }

  auto [device, queue, deviceErr] = vkPhysDevice.CreateDevice({
      .GraphicsFamily = gfx,
      .Extensions = {"VK_KHR_swapchain"},
  });
  if (deviceErr) abortWith(deviceErr);
  vkDevice = device;
  vkQueue = queue;
  base::Defer([device = vkDevice] { device.Destroy(); });
}

// The sRGB pair if the surface offers it anywhere, else its first format.
void chooseSurfaceFormat() {
  // A failed query leaves an empty list, which the check below reports.
  auto [formats, err] = vkPhysDevice.SurfaceFormats(vkSurf);
  if (formats.empty()) {
    display::CheckDisplay();
    base::Panic("no surface formats");
  }
  vkFormat = vk::FormatUndefined;
  vkColorSpace = 0;
  for (const vk::SurfaceFormat& f : formats) {
    if (f.Format == vk::FormatB8G8R8A8Srgb && f.ColorSpace == vk::ColorSpaceSRGBNonlinear) {
      vkFormat = f.Format;
      vkColorSpace = f.ColorSpace;
    }
  }
  if (vkFormat == vk::FormatUndefined) {
    vkFormat = formats[0].Format;
    vkColorSpace = formats[0].ColorSpace;
  }
}

// MAILBOX when offered, else FIFO, which every surface supports.
void choosePresentMode() {
  auto [modes, err] = vkPhysDevice.SurfacePresentModes(vkSurf);
  vkPresentMode = vk::PresentModeFIFO;
  for (vk::PresentMode mode : modes) {
    if (mode == vk::PresentModeMailbox) vkPresentMode = vk::PresentModeMailbox;
  }
}

void createRenderingObjects() {
  chooseSurfaceFormat();
  choosePresentMode();

  // The depth format is not queried: D32_SFLOAT is widely supported.
  auto [pass, err] = vkDevice.CreateColorDepthRenderPass(vkFormat, vk::FormatD32Sfloat);
  if (err) abortWith(err);
  vkRenderPass = pass;
  base::Defer([device = vkDevice, pass = vkRenderPass] { device.DestroyRenderPass(pass); });

  auto [pool, poolErr] = vkDevice.CreateCommandPool(gfx);
  if (poolErr) abortWith(poolErr);
  vkCommandPool = pool;
  base::Defer([device = vkDevice, pool = vkCommandPool] { device.DestroyCommandPool(pool); });

  // The command buffer goes with its pool.
  auto [commands, commandsErr] = vkDevice.AllocateCommandBuffers(vkCommandPool, 1);
  if (commandsErr) abortWith(commandsErr);
  vkCommands = std::move(commands);
}

// ---------------------------------------------------------------------------
// The swapchain state.

// Newest first; each destroy skips a null handle, so a partial or empty state
// is released as safely as a complete one.
void destroySwapChain() {
  for (vk::Framebuffer fb : fbs) vkDevice.DestroyFramebuffer(fb);
  vkDevice.DestroyImageView(depthView);
  vkDevice.DestroyImage(depthImg);
  for (vk::ImageView view : swapViews) vkDevice.DestroyImageView(view);
  // The images go with the swapchain. Its semaphores go after it: an idle
  // device says nothing of the presentation engine, which may still wait on
  // the last one presented until the swapchain is gone.
  vkDevice.DestroySwapchain(vkSwapchain);
  for (vk::Semaphore semaphore : renderFinished) vkDevice.DestroySemaphore(semaphore);

  fbs.clear();
  swapViews.clear();
  swapImages.clear();
  renderFinished.clear();
  depthView = {};
  depthImg = {};
  vkSwapchain = {};
  vkExtent = {};
}

// Whether the device can render an image of this size at all.
bool fitsDevice(uint32_t width, uint32_t height) {
  return width <= vkLimits.MaxImageDimension2D && height <= vkLimits.MaxImageDimension2D &&
         width <= vkLimits.MaxFramebufferWidth && height <= vkLimits.MaxFramebufferHeight;
}

// The extent a swapchain for a window of w by h pixels gets on this surface,
// or nothing when no swapchain can be built at that size. The current extent
// is not used: the window's own size is.
std::optional<vk::Extent2D> swapchainExtent(int32_t w, int32_t h,
                                            const vk::SurfaceCapabilities& caps) {
  // Unsigned, as the surface's limits are: a maximum of 2^31 or more must
  // not turn into a negative one.
  uint32_t width = w > 0 ? uint32_t(w) : 0;
  uint32_t height = h > 0 ? uint32_t(h) : 0;
  // The minimum first, so a maximum below the minimum wins.
  if (width < caps.MinImageExtent.Width) width = caps.MinImageExtent.Width;
  if (height < caps.MinImageExtent.Height) height = caps.MinImageExtent.Height;
  if (width > caps.MaxImageExtent.Width) width = caps.MaxImageExtent.Width;
  if (height > caps.MaxImageExtent.Height) height = caps.MaxImageExtent.Height;
  if (width == 0 || height == 0 || !fitsDevice(width, height)) return std::nullopt;
  return vk::Extent2D{width, height};
}

// Builds the state at the window's size in pixels. A size that clamps to a
// zero side (a minimised window) builds nothing, since Vulkan forbids a zero
// extent, and neither does one past what the device can render (a window
// wider than the device's largest image, whose surface allows no smaller
// swapchain): the state stays empty and the frame loop tries again later.
Error createSwapChain() {
  auto fail = [](Error err) {
    // A surface or a window that is gone fails every step: then that is
    // what is reported.
    display::CheckDisplay();
    destroySwapChain();
    return err;
  };
  auto [caps, err] = vkPhysDevice.SurfaceCapabilities(vkSurf);
  if (err) return fail(err);

  int32_t w = WIN_WIDTH;
  int32_t h = WIN_HEIGHT;
  if (!sdlGetWindowSizeInPixels(windowHandler, &w, &h)) {
    return fail(Error::New("SDL_GetWindowSizeInPixels: " + sdlError()));
  }
  const std::optional<vk::Extent2D> extent = swapchainExtent(w, h, caps);
  if (!extent) return {};
  vkExtent = *extent;

  auto [swapchain, swapchainErr] = vkDevice.CreateSwapchain({
      .Surface = vkSurf,
      .MinImageCount = caps.MinImageCount,
      .Format = vkFormat,
      .ColorSpace = vkColorSpace,
      .Extent = vkExtent,
      .PresentMode = vkPresentMode,
      .PreTransform = caps.CurrentTransform,
      .Old = {},  // the previous swapchain is always gone by now
  });
  vkSwapchain = swapchain;
  if (swapchainErr) return fail(swapchainErr);

  auto [images, imagesErr] = vkDevice.SwapchainImages(vkSwapchain);
  if (imagesErr) return fail(imagesErr);
  swapImages = std::move(images);

  swapViews.assign(swapImages.size(), vk::ImageView{});
  for (size_t i = 0; i < swapImages.size(); ++i) {
    auto [view, viewErr] = vkDevice.CreateImageView(swapImages[i], vkFormat, vk::AspectColor);
    if (viewErr) return fail(viewErr);
    swapViews[i] = view;
  }

  auto [depth, depthErr] = vkDevice.CreateImage2D(vkPhysDevice, vk::FormatD32Sfloat, vkExtent,
                                                  vk::ImageUsageDepthStencilAttachment);
  if (depthErr) return fail(depthErr);
  depthImg = depth;
  auto [view, viewErr] =
      vkDevice.CreateImageView(depthImg.Image, vk::FormatD32Sfloat, vk::AspectDepth);
  if (viewErr) return fail(viewErr);
  depthView = view;

  // All framebuffers share the one depth view.
  fbs.assign(swapViews.size(), vk::Framebuffer{});
  for (size_t i = 0; i < swapViews.size(); ++i) {
    const vk::ImageView attachments[2] = {swapViews[i], depthView};
    auto [fb, fbErr] = vkDevice.CreateFramebuffer(vkRenderPass, attachments, vkExtent);
    if (fbErr) return fail(fbErr);
    fbs[i] = fb;
  }

  renderFinished.assign(swapImages.size(), vk::Semaphore{});
  for (size_t i = 0; i < swapImages.size(); ++i) {
    auto [semaphore, semaphoreErr] = vkDevice.CreateSemaphore();
    if (semaphoreErr) return fail(semaphoreErr);
    renderFinished[i] = semaphore;
  }
  return {};
}

Error recreateSwapChain() {
  // An out-of-date swapchain may mean a display that went away: nothing is
  // built for it (on Wayland the build does not notice).
  display::CheckDisplay();
  // The device must be idle before anything it may still use is released.
  if (Error err = vkDevice.WaitIdle()) return err;
  destroySwapChain();
  return createSwapChain();
}

void createSyncObjects() {
  auto [semaphore, err] = vkDevice.CreateSemaphore();
  if (err) abortWith(err);
  imageAvailable = semaphore;
  // Reads the semaphore when it runs: a rebuild may have replaced it.
  base::Defer([] { vkDevice.DestroySemaphore(imageAvailable); });

  // Signalled, so the first frame's wait returns at once.
  auto [fence, fenceErr] = vkDevice.CreateFence(true);
  if (fenceErr) abortWith(fenceErr);
  inFlight = fence;
  base::Defer([device = vkDevice, fence = inFlight] { device.DestroyFence(fence); });

  // Registered last so it runs first: nothing is destroyed while in use.
  base::Defer([device = vkDevice] { (void)device.WaitIdle(); });
}

// ---------------------------------------------------------------------------
// The frame loop.

// What the window's events have said so far. The three ways of not being seen
// are kept apart, as SDL keeps them: a window shown again may still be
// minimised or covered.
struct WindowState {
  bool hidden = false;
  bool minimized = false;
  bool occluded = false;
  bool Unseen() const { return hidden || minimized || occluded; }
};

// What one pass's events asked for.
struct Events {
  bool quit = false;
  // The last size in pixels the window reported this pass, if any.
  std::optional<vk::Extent2D> size;
  // Whether the window is seen, after this pass's events.
  WindowState window;
};

// Takes every queued event, so a burst of resizes costs one rebuild; the
// window's state carries on from what the events before said.
Events drainEvents(WindowState window) {
  alignas(8) uint8_t event[sdlEventSize];
  std::memset(event, 0, sizeof event);
  Events events{.quit = false, .size = std::nullopt, .window = window};
  WindowState& state = events.window;
  while (sdlPollEvent(event)) {
    uint32_t type;
    std::memcpy(&type, event, sizeof type);
    switch (type) {
      case sdlEventQuit:
        events.quit = true;
        break;
      case sdlEventWindowPixelSizeChanged: {
        int32_t w, h;
        std::memcpy(&w, event + sdlWindowEventData1, sizeof w);
        std::memcpy(&h, event + sdlWindowEventData2, sizeof h);
        events.size = vk::Extent2D{uint32_t(w), uint32_t(h)};
        break;
      }
      case sdlEventWindowShown:
        // Showing a window also ends its being minimised.
        state.hidden = false;
        state.minimized = false;
        break;
      case sdlEventWindowHidden:
        state.hidden = true;
        break;
      case sdlEventWindowMinimized:
        state.minimized = true;
        break;
      case sdlEventWindowMaximized:
      case sdlEventWindowRestored:
        state.minimized = false;
        break;
      case sdlEventWindowOccluded:
        state.occluded = true;
        break;
      case sdlEventWindowExposed:
        state.occluded = false;
        break;
      default:
        break;
    }
  }
  return events;
}

// Whether a window of size pixels needs another swapchain than the one it
// has: clamped as a build clamps it, it differs from the current extent. A
// surface that clamps the window (below its minimum, past its maximum) thus
// costs no rebuild per size event.
bool needsNewExtent(vk::Extent2D size) {
  auto [caps, err] = vkPhysDevice.SurfaceCapabilities(vkSurf);
  // The rebuild reports the failure.
  if (err) return true;
  return swapchainExtent(int32_t(size.Width), int32_t(size.Height), caps) != vkExtent;
}

// An acquisition that returns VK_SUBOPTIMAL_KHR still signals imageAvailable,
// but nothing will wait on it; a fresh semaphore is unsignalled again.
void renewImageAvailable() {
  vkDevice.DestroySemaphore(imageAvailable);
  imageAvailable = {};
  auto [semaphore, err] = vkDevice.CreateSemaphore();
  if (err) abortWith(err);
  imageAvailable = semaphore;
}

// The swapchain no longer matches the surface.
bool needsRebuild(vk::Result r) { return r == vk::ErrorOutOfDateKHR || r == vk::SuboptimalKHR; }

void drawFrame() {
  // Waiting before acquiring: Vulkan requires that the semaphore an
  // acquisition signals has no wait pending, and the previous submission
  // waits on imageAvailable until it runs. The wait also keeps one frame in
  // flight, which the render pass's dependency needs for the depth image,
  // shared by every frame.
  if (Error err = vkDevice.WaitFence(inFlight, noTimeout)) abortWith(err);

  auto [imageIndex, acquired] = vkDevice.AcquireNextImage(vkSwapchain, imageAvailable, noTimeout);
  if (needsRebuild(acquired)) {
    // Nothing is recorded this pass, and the fence stays signalled.
    if (Error err = recreateSwapChain()) abortWith(err);
    if (acquired == vk::SuboptimalKHR) renewImageAvailable();
    return;
  }
  if (!vk::Ok(acquired)) {
    display::CheckDisplay();
    base::Panic("acquire: " + vk::String(acquired));
  }
  if (imageIndex >= fbs.size()) {
    base::Panic(base::Format("acquire: image index %u of %zu images", imageIndex, fbs.size()));
  }
  // Reset only now that a submission will signal it again.
  if (Error err = vkDevice.ResetFence(inFlight)) abortWith(err);

  const vk::CommandBuffer cmd = vkCommands[0];
  if (Error err = cmd.Reset()) abortWith(err);
  if (Error err = cmd.Begin(vk::CommandBufferOneTimeSubmit)) abortWith(err);
  // The attachments' load operations clear; nothing is drawn.
  cmd.BeginRenderPass(vkRenderPass, fbs[imageIndex], {{0, 0}, vkExtent}, clearValues);
  cmd.EndRenderPass();
  if (Error err = cmd.End()) abortWith(err);

  const vk::Semaphore finished = renderFinished[imageIndex];
  if (Error err = vkQueue.Submit({
          .Wait = imageAvailable,
          .WaitStage = vk::StageColorAttachmentOutput,
          .Command = cmd,
          .Signal = finished,
          .Fence = inFlight,
      })) {
    abortWith(err);
  }

  vk::Result presented = vkQueue.Present(vkSwapchain, imageIndex, finished);
  if (needsRebuild(presented)) {
    // The frame was handed to presentation all the same.
    if (Error err = recreateSwapChain()) abortWith(err);
  } else if (!vk::Ok(presented)) {
    display::CheckDisplay();
    base::Panic("present: " + vk::String(presented));
  }
}

// How often a pass that shows nothing asks whether the window and the
// display are still there: nothing else would notice either going while
// nothing is drawn. Each question is a round trip to the X server.
constexpr std::chrono::milliseconds unseenCheck{500};

// The pause of a pass that shows nothing: a wait for SDL's next event (the
// window shown, resized or closed; a quit, which the quit thread pushes), no
// longer than until the next question is due, so a window nobody sees wakes
// the program about twice a second.
void idle() {
  static auto checked = std::chrono::steady_clock::now();
  auto now = std::chrono::steady_clock::now();
  if (now - checked >= unseenCheck) {
    checked = now;
    display::CheckDisplay();
  }
  if (!sdlWaitEventTimeout) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  const auto due = std::chrono::ceil<std::chrono::milliseconds>(checked + unseenCheck - now);
  // An event waiting is left in the queue for the next pass to take.
  sdlWaitEventTimeout(nullptr, int32_t(std::max<int64_t>(1, due.count())));
}

void frameLoop() {
  WindowState window;
  for (;;) {
    // The queue is drained to its end, also after a quit.
    const Events events = drainEvents(window);
    window = events.window;
    // A quit signal comes as SDL's quit event too, where SDL can push one.
    if (events.quit || quit::Requested()) {
      display::CheckDisplay();
      break;
    }
    if (!vkSwapchain) {
      // Minimised or too large: wait for a size the device can render.
      if (Error err = createSwapChain()) abortWith(err);
      if (!vkSwapchain) idle();
      continue;
    }
    // Some window systems never answer a resize with an out-of-date or
    // suboptimal result: their word is the window's new size.
    if (events.size && needsNewExtent(*events.size)) {
      if (Error err = recreateSwapChain()) abortWith(err);
      continue;
    }
    // A window nobody sees is not drawn: a presentation to it may block
    // until it is seen again.
    if (window.Unseen()) {
      idle();
      continue;
    }
    drawFrame();
  }
}

}  // namespace

int main() {
  base::GuardStandardStreams();
  // SIGTERM and SIGINT are held already, in every thread there will be.
  quit::Start();
  if (Error err = loadSDLMissing()) abortWith(err);
  openWindow();
  bringUpVulkan();
  createRenderingObjects();

  if (Error err = createSwapChain()) abortWith(err);
  base::Defer(destroySwapChain);

  createSyncObjects();
  frameLoop();

  // The window and SDL are left to the end of the process.
  return base::End();
}
