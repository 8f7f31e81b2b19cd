// Every user setting of both tabs, starting from its default (limits.h).
// Nothing is persisted: each start begins from these values.
#pragma once

#include <string>
#include <string_view>

#include "base/limits.h"
#include "base/setting_var.h"

namespace qc {

struct Settings {
  SettingVar<std::string> dl_file_path{""};
  SettingVar<std::string> dl_save_dir{""};
  SettingVar<int> dl_thread_count{limits::kThreads.initial};
  // Edited as free text; read with read_whole_number().
  SettingVar<std::string> dl_timeout{std::to_string(limits::kTimeout.initial)};
  SettingVar<std::string> vid_save_path{""};
  SettingVar<std::string> vid_audio_path{""};
  SettingVar<int> vid_fps{limits::kFps.initial};
  SettingVar<std::string> vid_resolution{std::string(limits::kDefaultResolution)};
  SettingVar<int> vid_quality{limits::kCrf.initial};
  SettingVar<bool> vid_deflicker{limits::kDefaultDeflicker};
  SettingVar<bool> vid_stabilize{limits::kDefaultStabilize};
  SettingVar<double> vid_crop_ratio{limits::kCrop.initial};
  // Both processors smooth over windows centred on each frame instead of
  // trailing ones.
  SettingVar<bool> vid_look_ahead{limits::kDefaultLookAhead};
  // With the stabilizer: every frame held to a reference frame, for a camera
  // that never moves on purpose.
  SettingVar<bool> vid_fixed_camera{false};
  // What is done with images of another shape than the first: "stretch",
  // "crop" or "pad".
  SettingVar<std::string> vid_fit{"stretch"};
  SettingVar<bool> filter_enable{limits::kDefaultFilterEnable};
  SettingVar<std::string> filter_start{std::string(limits::kDefaultFilterStart)};
  SettingVar<std::string> filter_end{std::string(limits::kDefaultFilterEnd)};
};

struct IntReading {
  bool ok = false;
  long long value = 0;
  std::string error;  // why the text is not a number, when !ok
};

// Reads an integer typed as text: a whole number, or a decimal number cut
// toward zero ("10.7" reads 10), blanks around it allowed.
IntReading read_whole_number(std::string_view text);

}  // namespace qc
