// Every user setting of both tabs, starting from its default (limits.h).
// Nothing is persisted: each start begins from these values. The settings
// belong to the UI thread: a tab turns them into a job's request when Start
// is pressed, and the jobs never see them.
#pragma once

#include <string>

#include "base/limits.h"
#include "base/number_text.h"
#include "base/setting_var.h"

namespace qc {

// The download tab's settings.
struct DownloadSettings {
  SettingVar<std::string> dl_file_path{""};
  SettingVar<std::string> dl_save_dir{""};
  SettingVar<int> dl_thread_count{limits::kThreads.initial};
  // Edited as free text; read with read_whole_number().
  SettingVar<std::string> dl_timeout{std::to_string(limits::kTimeout.initial)};
  // Further tries of a URL that failed for a passing reason; a body that is
  // not an image fails; names from the whole URL path, not its last segment.
  SettingVar<int> dl_retries{limits::kRetries.initial};
  SettingVar<bool> dl_images_only{false};
  SettingVar<bool> dl_name_by_path{false};
};

// The video tab's settings.
struct VideoSettings {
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
  SettingVar<bool> filter_enable{limits::kDefaultFilterEnable};
  SettingVar<std::string> filter_start{std::string(limits::kDefaultFilterStart)};
  SettingVar<std::string> filter_end{std::string(limits::kDefaultFilterEnd)};
  // One of limits::kTimeFromChoices.
  SettingVar<std::string> vid_time_from{std::string(limits::kTimeFromChoices[0])};
  // The source folders' subfolders are read too.
  SettingVar<bool> vid_recursive{false};
  SettingVar<bool> vid_order_by_time{false};
  // 0 keeps every frame; otherwise that many from each day, nearest
  // vid_around (free text, read as HH:MM at the start).
  SettingVar<int> vid_per_day{limits::kPerDay.initial};
  SettingVar<std::string> vid_around{std::string(limits::kDefaultAround)};
  // 0 leaves no frame out.
  SettingVar<int> vid_min_brightness{limits::kMinBrightness.initial};
  SettingVar<bool> vid_stamp{false};
  SettingVar<std::string> vid_stamp_format{std::string(limits::kDefaultStampFormat)};
  // Read only with vid_stabilize.
  SettingVar<bool> vid_fixed_camera{false};
  // The smallest crop that hides every black edge instead of
  // vid_crop_ratio; read only with vid_stabilize.
  SettingVar<bool> vid_auto_crop{false};
  // One of limits::kFitChoices.
  SettingVar<std::string> vid_fit{std::string(limits::kFitChoices[0])};
  // The output: what sets the length (one of limits::kLengthModes) and its
  // texts, read only in their mode; codec, encoder and music fit (one of
  // their limits::k*Choices); frames blended (1: none); repeats dropped; the
  // logo (empty: none) with its corner and width.
  SettingVar<std::string> vid_length_mode{std::string(limits::kLengthModes[0])};
  SettingVar<std::string> vid_length{std::string(limits::kDefaultLength)};
  SettingVar<std::string> vid_speedup{std::string(limits::kDefaultSpeedup)};
  SettingVar<std::string> vid_codec{std::string(limits::kCodecChoices[0])};
  SettingVar<std::string> vid_encoder{std::string(limits::kEncoderChoices[0])};
  SettingVar<std::string> vid_music_fit{std::string(limits::kDefaultMusicFit)};
  SettingVar<int> vid_blend{limits::kBlend.initial};
  SettingVar<bool> vid_drop_repeats{false};
  SettingVar<std::string> vid_logo_path{""};
  SettingVar<std::string> vid_logo_at{std::string(limits::kLogoCorners[0])};
  SettingVar<int> vid_logo_size{limits::kLogoSize.initial};
  // The tab's option groups folded away, by key (gui/fold_box.h); the
  // window's layout, not a setting of the video.
  SettingVar<std::string> vid_folds{""};
};

// All of them, owned by the application object.
struct Settings : DownloadSettings, VideoSettings {};

}  // namespace qc
