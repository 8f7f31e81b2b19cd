/*
 * Builds one log line: the local time of `when` as "[HH:MM:SS] ", then the message and a newline.
 */
#include "base/ui_bridge.h"

#include <cstdio>

namespace qc {

std::string UiBridge::log_line(std::string_view message, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(message);
  line.push_back('\n');
  return line;
}

}  // namespace qc
