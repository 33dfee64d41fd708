/*
 * Builds the expected side of the exit tests: lists of releases, swapchain requests and loop
 * steps, and rows that start from a common shape and change a few fields. The lists use the words
 * that destroys, requests and trace in log.cpp produce. Larger shapes are made from smaller ones,
 * so an edit to aborts or releases reaches the rows built on them.
 */
#include "rows.h"

#include <utility>

namespace exits {

Seq swapchainState(int images) {
  // The four single entries below don't depend on images, so 0 needs its own return. Three images
  // give 3 * 3 + 4 = 13 entries.
  if (images == 0) return {};
  return times(images, "framebuffer") + Seq{"imageView", "image", "memory"} +
         times(images, "imageView") + Seq{"swapchain"} + times(images, "semaphore");
}

Seq releases(Made last, int images) {
  // Indexed by Made, so the entries must keep that enum's order. Made::Device walks from 2 down to
  // 0: device, surface, instance.
  const Seq each[] = {{"instance"},   {"surface"},     {"device"},
                      {"renderPass"}, {"commandPool"}, swapchainState(images),
                      {"semaphore"},  {"fence"},       {"waitIdle"}};
  Seq chain;
  for (int i = int(last); i >= 0; --i) chain = chain + each[i];
  return chain;
}

Seq all(int images) { return releases(Made::IdleWait, images); }

Seq rebuild(int images) { return Seq{"waitIdle"} + swapchainState(images); }

std::string request(const std::string& extent, int minImageCount, int mode, int format,
                    unsigned colorSpace, const std::string& transform) {
  return "minImageCount=" + std::to_string(minImageCount) + " extent=" + extent +
         " mode=" + std::to_string(mode) + " format=" + std::to_string(format) +
         " colorSpace=" + std::to_string(colorSpace) + " transform=" + transform;
}

// These constants are filled at run time, so a static initialiser in another file must not read
// them.
const Seq frame = {"wait",      "acquire", "reset",  "resetCmd", "beginCmd",
                   "beginPass", "endPass", "endCmd", "submit",   "present"};
const Seq drained = {"drained"};
const Seq quit = {"event:0x100", "drained", "waitIdle"};

Seq acquireAnswers(const std::string& result) { return {"wait", "acquire:" + result, "waitIdle"}; }

Seq build(const std::string& size) { return {"caps", "size:" + size, "swapchain"}; }

const std::string noSuchFile = ": cannot open shared object file: No such file or directory";

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

Row variant(std::string name, std::string scenario, Row shape,
            std::function<void(const Run&)> check) {
  shape.name = std::move(name);
  shape.scenario = std::move(scenario);
  // Without a check of its own, the row keeps the one that shape brought.
  if (check) shape.check = std::move(check);
  return shape;
}

std::vector<Row> withoutWait(std::vector<Row> rows) {
  for (Row& row : rows) {
    row.name += "WithoutWait";
    row.libraries = Libraries::SdlWithoutWait;
  }
  return rows;
}

Row early(End end, std::string message) {
  // Row's defaults expect a GPU line and one swapchain request, so both are emptied here.
  return {.end = end, .message = std::move(message), .out = {}, .swapchains = {}};
}

Row aborts(std::string message, Seq released) {
  return {.end = End::Abort, .message = std::move(message), .releases = std::move(released)};
}

Row noDevices() {
  Row shape = early(End::Abort, "No Vulkan devices");
  shape.releases = releases(Made::Surface);
  return shape;
}

Row abortsBeforeBuild(std::string message, Seq released) {
  Row shape = aborts(std::move(message), std::move(released));
  shape.swapchains = {};
  return shape;
}

Row noGraphics() {
  return abortsBeforeBuild("vk: no graphics queue family", releases(Made::Surface));
}

Row noFormats() { return abortsBeforeBuild("no surface formats", releases(Made::Device)); }

Row quitsIn(int mode) { return {.releases = all(), .swapchains = {request("1280x720", 3, mode)}}; }

Row rebuildsAt(std::string extent) {
  // all() adds a second wait for idle and the release of the rebuilt state.
  return {.releases = rebuild() + all(), .swapchains = {request(), request(extent)}};
}

Row suboptimalAcquireRebuildsAt(std::string extent) {
  Row shape = rebuildsAt(std::move(extent));
  // The extra semaphore is the signalled one; its replacement is released within all().
  shape.releases = rebuild() + Seq{"semaphore"} + all();
  return shape;
}

Row buildFails(std::string name, std::string scenario, std::string message, Seq built) {
  // built must already be in release order, since it is put in front as it stands.
  return variant(std::move(name), std::move(scenario),
                 aborts(std::move(message), built + releases(Made::CommandPool)));
}

// GoogleTest accepts only letters, digits and underscores here, and no name twice in one
// instantiation.
std::string RowName(const testing::TestParamInfo<Row>& info) { return info.param.name; }

}  // namespace exits
