// The start-up check of the components the program relies on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qc {

struct ComponentProbe {
  std::string display_name;
  std::function<bool()> available;
};

// The six components in the order they are checked; each one linked into
// the build counts as present, FFmpeg only when an executable is found.
std::vector<ComponentProbe> default_component_probes();

// Display names of the unavailable components, in probe order.
std::vector<std::string> check_components(const std::vector<ComponentProbe>& probes);

// "Missing libraries: ['A', 'B']".
std::string missing_libs_line(const std::vector<std::string>& missing);

// Message of the start-up warning box.
std::string missing_libs_message(const std::vector<std::string>& missing);

}  // namespace qc
