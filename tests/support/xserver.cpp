/*
 * Starts a private Xvfb, finds, changes and measures its windows, and compares pixels. Start
 * learns the display number through a pipe and opens display_, the one connection the window
 * methods share; Stop closes it, so they are for use in between. A title leads to a window by a
 * walk of the window tree, a window to a Rect in root coordinates, and a Rect to an Image through
 * Grab. Windows may vanish between two calls, so X errors are ignored and return values tell of
 * failure. Methods that change a window end with XSync, so the server has handled the request by
 * then.
 */
#include "tests/support/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace support {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Pixels.

Rgb Image::At(unsigned x, unsigned y) const {
  // Rows follow each other without padding, three bytes a pixel: in an image 4 wide, (1, 2) starts
  // at byte (2 * 4 + 1) * 3 = 27.
  const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

testing::AssertionResult AllPixelsNear(const Image& image, Rgb want, int tolerance) {
  // Without pixels nothing could differ, so an empty image would pass.
  if (image.width == 0 || image.height == 0) return testing::AssertionFailure() << "empty image";
  size_t off = 0;
  unsigned minX = image.width, minY = image.height, maxX = 0, maxY = 0;
  std::optional<Rgb> first;
  unsigned firstX = 0, firstY = 0;
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < image.width; ++x) {
      const Rgb c = image.At(x, y);
      if (std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
          std::abs(c.b - want.b) <= tolerance) {
        continue;
      }
      if (!first) first = c, firstX = x, firstY = y;
      ++off;
      minX = std::min(minX, x), minY = std::min(minY, y);
      maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    }
  }
  if (off == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << off << " of " << size_t(image.width) * image.height << " pixels of the " << image.width
         << "x" << image.height << " window are not (" << want.r << ", " << want.g << ", " << want.b
         << ") ±" << tolerance << ": they lie in x " << minX << ".." << maxX << ", y " << minY
         << ".." << maxY << "; the first, at (" << firstX << ", " << firstY << "), is (" << first->r
         << ", " << first->g << ", " << first->b << ")";
}

bool WritePpm(const Image& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
  return bool(out);
}

// ---------------------------------------------------------------------------
// The X server.

namespace {

// Windows come and go while the tests look at them; Xlib's default handler
// would end the test process on the first BadWindow.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The display number Xvfb writes to fd once it accepts connections.
std::optional<std::string> readDisplayNumber(int fd, milliseconds limit) {
  std::string text;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The cast cuts off fractions: with 0.4 ms left it gives 0, and poll would return at once over
    // and over. The added 1 makes it wait.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count() + 1;
    if (poll(&p, 1, int(left)) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;  // the server ended before it was ready
    if (c == '\n') return text.empty() ? std::nullopt : std::optional(text);
    text += c;
  }
  return std::nullopt;
}

std::string windowTitle(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so up to 4096 bytes are read.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    // With another type or format the data is not taken as UTF-8 text, and the older WM_NAME below
    // is used.
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Every window below parent with this title, depth first.
void titledIn(Display* display, Window parent, const std::string& title,
              std::vector<Window>& found) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  // Fails when parent has gone since it was listed; its branch is then left out.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    // A match does not end the descent, since windows within it can have the title too.
    if (windowTitle(display, children[i]) == title) found.push_back(children[i]);
    titledIn(display, children[i], title, found);
  }
  if (children) XFree(children);
}

// Position and width of a channel mask, e.g. 0xff00 gives (8, 8 bits).
void maskShape(unsigned long mask, int& shift, int& bits) {
  shift = 0, bits = 0;
  // Without a set bit the first loop would never end.
  if (!mask) return;
  while (!(mask & 1)) mask >>= 1, ++shift;
  while (mask & 1) mask >>= 1, ++bits;
}

uint8_t channel(unsigned long pixel, int shift, int bits) {
  const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
  // Wide channels keep their top 8 bits: with 10 bits, 1023 gives 1023 >> 2 = 255. Narrow ones are
  // scaled so that the full value is 255: with 5 bits, 31 gives 255 and 16 gives 131.
  return uint8_t(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
}

}  // namespace

testing::AssertionResult XServer::Start(const std::string& logPath) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return testing::AssertionFailure() << "pipe2 failed";
  testing::AssertionResult started = server_.Start(
      {VARN_XVFB, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
      {"PATH=/usr/bin:/bin"}, logPath, logPath, fds[1]);
  // Closed here before reading, so that the test holds no write end itself: if the server dies,
  // read returns 0 at once instead of the wait running to its limit.
  close(fds[1]);
  std::optional<std::string> number;
  if (started) number = readDisplayNumber(fds[0], milliseconds(30000));
  close(fds[0]);
  if (!started) return started;
  if (!number) {
    return testing::AssertionFailure()
           << "Xvfb gave no display number (" << server_.Outcome() << "); its output:\n"
           << ReadFile(logPath);
  }
  name_ = ":" + *number;
  // Set for the whole process, and before the first connection is opened.
  XSetErrorHandler(ignoreXError);
  WaitFor(milliseconds(10000), [this] { return (display_ = XOpenDisplay(name_.c_str())); });
  if (!display_) return testing::AssertionFailure() << "cannot open display " << name_;
  return testing::AssertionSuccess();
}

XServer::~XServer() {
  // After a test's own Stop this runs Stop once more; display_ is null by then and is not closed
  // twice.
  if (!Stop(SIGTERM)) server_.Kill();
}

testing::AssertionResult XServer::Stop(int sig) {
  // Xlib's default handler of a lost connection would end the test process.
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
  server_.Signal(sig);
  return server_.WaitExit(milliseconds(10000));
}

Window XServer::FindWindow(const std::string& title) const {
  std::vector<Window> found;
  titledIn(display_, DefaultRootWindow(display_), title, found);
  // The same title can be on several windows; the first one in depth-first order that is viewable
  // wins. 0 is no window's id.
  for (const Window window : found) {
    if (Viewable(window)) return window;
  }
  return 0;
}

std::string XServer::DescribeWindows(const std::string& title) const {
  std::vector<Window> found;
  titledIn(display_, DefaultRootWindow(display_), title, found);
  std::string said;
  for (const Window window : found) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) continue;
    const char* state = attributes.map_state == IsViewable     ? "viewable"
                        : attributes.map_state == IsUnviewable ? "mapped in an unmapped parent"
                                                               : "unmapped";
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    said += std::string(said.empty() ? "" : ", ") + id + " " + std::to_string(attributes.width) +
            "x" + std::to_string(attributes.height) + " " + state;
  }
  return said.empty() ? "none" : said;
}

std::optional<Rect> XServer::Geometry(Window window) const {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give x and y relative to the parent, so the window's own origin (0, 0) is
  // translated to root coordinates.
  if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return Rect{x, y, unsigned(attributes.width), unsigned(attributes.height)};
}

bool XServer::OnScreen(const Rect& rect) const {
  const int screen = DefaultScreen(display_);
  // The right and lower edges are exclusive: on a 1920 wide screen x 1820 with width 100 ends at
  // 1920 and fits, width 101 does not.
  return rect.x >= 0 && rect.y >= 0 && rect.x + int(rect.width) <= DisplayWidth(display_, screen) &&
         rect.y + int(rect.height) <= DisplayHeight(display_, screen);
}

bool XServer::Viewable(Window window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

// X clips a window to each of its ancestors, so being on the screen is not enough. The loop climbs
// from the window towards the root and compares the window's rectangle with that of each parent
// below the root, which OnScreen has covered.
bool XServer::WhollyShown(Window window) const {
  if (!Viewable(window)) return false;
  const std::optional<Rect> rect = Geometry(window);
  if (!rect || !OnScreen(*rect)) return false;
  const Window root = DefaultRootWindow(display_);
  for (Window at = window;;) {
    Window top = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, at, &top, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) return true;
    const std::optional<Rect> around = Geometry(parent);
    if (!around || rect->x < around->x || rect->y < around->y ||
        rect->x + int(rect->width) > around->x + int(around->width) ||
        rect->y + int(rect->height) > around->y + int(around->height)) {
      return false;
    }
    at = parent;
  }
}

std::optional<Image> XServer::Grab(const Rect& rect) const {
  // Read from the root window, so the image shows what is on the screen at that place. A rectangle
  // that reaches beyond the root makes XGetImage return null.
  XImage* shot = XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y, rect.width,
                           rect.height, AllPlanes, ZPixmap);
  if (!shot) return std::nullopt;
  int rs, rb, gs, gb, bs, bb;
  // The masks come with the image, so the order and width of the channels are taken from the
  // server and not assumed.
  maskShape(shot->red_mask, rs, rb);
  maskShape(shot->green_mask, gs, gb);
  maskShape(shot->blue_mask, bs, bb);
  Image image{rect.width, rect.height, {}};
  image.rgb.resize(size_t(rect.width) * rect.height * 3);
  uint8_t* p = image.rgb.data();
  for (unsigned y = 0; y < rect.height; ++y) {
    for (unsigned x = 0; x < rect.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, int(x), int(y));
      *p++ = channel(pixel, rs, rb);
      *p++ = channel(pixel, gs, gb);
      *p++ = channel(pixel, bs, bb);
    }
  }
  XDestroyImage(shot);
  return image;
}

Size XServer::ScreenSize() const {
  const int screen = DefaultScreen(display_);
  return {unsigned(DisplayWidth(display_, screen)), unsigned(DisplayHeight(display_, screen))};
}

void XServer::Resize(Window window, unsigned width, unsigned height) const {
  XResizeWindow(display_, window, width, height);
  // Done once the server has it: no window manager stands in between.
  XSync(display_, False);
}

void XServer::Move(Window window, int x, int y) const {
  XMoveWindow(display_, window, x, y);
  XSync(display_, False);
}

void XServer::Unmap(Window window) const {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

void XServer::Map(Window window) const {
  XMapWindow(display_, window);
  XSync(display_, False);
}

bool XServer::AcceptsDeleteWindow(Window window) const {
  const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display_, window, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteWindow;
    XFree(protocols);
  }
  return found;
}

void XServer::SendDeleteWindow(Window window) const {
  // The message a window manager sends when its close button is pressed: a request, which the
  // client may answer by closing, while DestroyWindow below does not ask it.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask delivers it to the client that made the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XServer::DestroyWindow(Window window) const {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

Window XServer::CreateProbe() const {
  const Window root = DefaultRootWindow(display_);
  // One pixel and not mapped here, so it does not appear on the screen. It belongs to this
  // connection and goes when display_ is closed.
  const Window probe = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  XSync(display_, False);
  return probe;
}

// Meant to be called repeatedly: a call without an answer sends the request and returns false, and
// a later call finds the property once a window manager has set it.
bool XServer::FrameExtentsAnswered(Window window) const {
  const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // XGetWindowProperty succeeds for a missing property as well and then reports type 0, so Success
  // alone does not mean an answer.
  const bool answered = XGetWindowProperty(display_, window, extents, 0, 4, False, AnyPropertyType,
                                           &type, &format, &count, &after, &data) == Success &&
                        type != 0;
  if (data) XFree(data);
  if (answered) return true;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  const Window root = DefaultRootWindow(display_);
  // Sent to the root with these masks, the event reaches the window manager, which selects for
  // them there; event.xclient.window says which window is meant.
  XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  return false;
}

}  // namespace support
