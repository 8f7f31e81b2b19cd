// Every user setting of both tabs, with its default. Nothing is persisted:
// each start begins from these values.
#pragma once

#include <string>
#include <string_view>

#include "app/state/setting_var.h"

namespace qc {

struct Settings {
  SettingVar<std::string> dl_file_path{""};
  SettingVar<std::string> dl_save_dir{""};
  SettingVar<int> dl_thread_count{10};
  // Edited as free text; read with read_whole_seconds().
  SettingVar<std::string> dl_timeout{"10"};
  SettingVar<std::string> vid_save_path{""};
  SettingVar<std::string> vid_audio_path{""};
  SettingVar<int> vid_fps{30};
  SettingVar<std::string> vid_resolution{"Original"};
  SettingVar<int> vid_quality{18};
  SettingVar<bool> vid_deflicker{true};
  SettingVar<bool> vid_stabilize{false};
  SettingVar<double> vid_crop_ratio{0.05};
  // Both processors smooth over windows centred on each frame instead of
  // trailing ones.
  SettingVar<bool> vid_look_ahead{false};
  SettingVar<bool> filter_enable{false};
  SettingVar<std::string> filter_start{"08:00"};
  SettingVar<std::string> filter_end{"18:00"};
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
