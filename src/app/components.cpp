/*
 * Probes the program's components at start-up and formats what is missing. Each probe pairs a name
 * with a check; check_components runs them in order and keeps the names that fail, and those names
 * feed the log line and the two-language warning.
 */
#include "app/components.h"

#include <exception>

#include "video/ffmpeg_locator.h"

namespace qc {
namespace {

// Example: {A, B} with sep ", " and quote "'" gives 'A', 'B'; an empty list gives an empty string.
std::string join(const std::vector<std::string>& names, const std::string& sep, const std::string& quote) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += quote + names[i] + quote;
  }
  return out;
}

}  // namespace

std::vector<ComponentProbe> default_component_probes() {
  auto linked = [] { return true; };
  return {
      {"HTTP client (libcurl)", linked},
      {"Video writer", linked},
      {"FFmpeg",
       [] {
         // Any std::exception from locating FFmpeg counts as missing rather than escaping the
         // start-up check.
         try {
           return !locate_ffmpeg().empty();
         } catch (const std::exception&) {
           return false;
         }
       }},
      {"Image library", linked},
      {"Array maths", linked},
      {"OpenCV", linked},
  };
}

std::vector<std::string> check_components(const std::vector<ComponentProbe>& probes) {
  std::vector<std::string> missing;
  for (const auto& probe : probes) {
    if (!probe.available()) missing.push_back(probe.display_name);
  }
  return missing;
}

std::string missing_libs_line(const std::vector<std::string>& missing) {
  return "Missing libraries: [" + join(missing, ", ", "'") + "]";
}

std::string missing_libs_message(const std::vector<std::string>& missing) {
  const std::string names = join(missing, ", ", "");
  return "检测到缺失以下库：\n" + names +
         "\n\n"
         "请安装缺失的组件 (Please install the missing components): " +
         names + "\nFFmpeg: sudo apt-get install ffmpeg";
}

}  // namespace qc
