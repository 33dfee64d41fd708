// The lines the player prints at start: one per GPU, as the driver lists them.
#pragma once

#include <string>

namespace desktop {

// "name (type)\n" for every GPU, in the order the driver lists them to this
// process; the player must print exactly these lines.
std::string GpuLines();

}  // namespace desktop
