/*
 * Turns the video tab's settings into a SynthesisRequest and reads the tab's free-text fields:
 * length, speed-up, codec name and output extension. Each reader answers nullopt or a default for
 * text it cannot read, so make_synthesis_request itself never fails. It reads each setting once,
 * clamps the numeric ranges, and ignores options that depend on a choice that is off.
 */
#include "video/video_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/catalogue.h"
#include "video/output/video_length.h"

namespace qc {
namespace {

// Any name other than the crop or pad name, including an unknown one, gives stretch.
FrameFit fit_named(const std::string& name) {
  for (const FrameFit fit : {FrameFit::crop, FrameFit::pad}) {
    if (name == frame_fit_name(fit)) return fit;
  }
  return FrameFit::stretch;
}

LogoCorner corner_named(const std::string& name) {
  const auto& names = limits::kLogoCorners;
  const auto at = std::find(names.begin(), names.end(), name);
  // The corner is the name's index in kLogoCorners cast to LogoCorner, so the enum's order must
  // match that list; an unknown name gives br.
  return at == names.end() ? LogoCorner::br : static_cast<LogoCorner>(at - names.begin());
}

}  // namespace

std::optional<double> length_setting_seconds(const std::string& text) {
  std::string trimmed = text;
  // Only spaces are trimmed. For all-space text, erase(0, npos) empties the string, and then
  // find_last_not_of gives npos, whose +1 wraps to 0 and erases nothing.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  const auto seconds = parse_duration(trimmed);
  // A duration outside the allowed range is refused just like unreadable text.
  if (!seconds || *seconds < kMinLengthSeconds || *seconds > kMaxLengthSeconds) return std::nullopt;
  return seconds;
}

std::optional<double> speedup_setting(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  // A single x or X is dropped after the spaces, so "600 x" leaves "600 " and is refused, because
  // from_chars must consume the whole rest.
  if (!rest.empty() && (rest.back() == 'x' || rest.back() == 'X')) rest.remove_suffix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars takes no leading '+' and no inner spaces; "1.5e3x" reads as 1500, while "0.5" or
  // "inf" fall outside 1 to 1e7.
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || !std::isfinite(value) ||
      value < 1 || value > 1e7)
    return std::nullopt;
  return value;
}

VideoCodec codec_setting(const std::string& name) { return parse_codec(name).value_or(VideoCodec::h264); }

std::string path_for_codec(const std::string& path, VideoCodec codec) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // With no dot, or with the last dot inside a folder name ("my.dir/day"), the path is kept as
  // given.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  std::string ending = path.substr(dot);
  // Lower-casing lets "DAY.MP4" match the lower-case extensions.
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string wanted = codec_facts(codec).extension;
  if (ending == wanted) return path;
  // Only an ending that belongs to one of the codec choices is swapped, so "day.MP4" becomes "day"
  // plus the wanted extension, while "day.txt" stays as it is.
  for (const auto& name : limits::kCodecChoices) {
    if (ending == codec_facts(codec_setting(std::string(name))).extension)
      return path.substr(0, dot) + wanted;
  }
  return path;
}

SynthesisRequest make_synthesis_request(const VideoSettings& settings, std::vector<std::string> folders) {
  SynthesisRequest request;
  request.folders = std::move(folders);
  request.output_path = settings.vid_save_path.get();
  request.music_path = settings.vid_audio_path.get();
  request.fps = settings.vid_fps.get();
  request.preset_width = preset_width_of(settings.vid_resolution.get());
  request.fit = fit_named(settings.vid_fit.get());
  request.crf = settings.vid_quality.get();
  request.deflicker = settings.vid_deflicker.get();
  request.stabilize = settings.vid_stabilize.get();
  request.crop_ratio = settings.vid_crop_ratio.get();
  request.look_ahead = settings.vid_look_ahead.get();
  // The check box is greyed out without the stabilizer, and means nothing then.
  request.fixed_camera = request.stabilize && settings.vid_fixed_camera.get();
  request.auto_crop = request.stabilize && settings.vid_auto_crop.get();
  request.window_asked = settings.filter_enable.get();
  if (request.window_asked)
    request.window = parse_filter_window(settings.filter_start.get(), settings.filter_end.get());
  request.recursive = settings.vid_recursive.get();
  if (auto sources = parse_time_sources(settings.vid_time_from.get()))
    request.time_from = std::move(*sources);
  // The tab's choices by their texts: "Capture time from: EXIF, then file name".
  request.time_from_advice = [](const std::vector<TimeSource>& sources) {
    const std::string list = time_sources_text(sources);
    // keys holds three entries, so kTimeFromChoices may be no longer than three. A list that
    // matches no choice is shown by its own text.
    const char* keys[] = {"time_from_exif", "time_from_name", "time_from_file"};
    for (std::size_t k = 0; k < limits::kTimeFromChoices.size(); ++k) {
      if (limits::kTimeFromChoices[k] == list) return T("time_from") + " " + T(keys[k]);
    }
    return T("time_from") + " " + list;
  };
  request.order_by_time = settings.vid_order_by_time.get();
  request.per_day = settings.vid_per_day.get();
  // The tab refuses an Around that is no time before a start with a per-day
  // choice; without one it is not read.
  if (const auto at = parse_time_of_day(settings.vid_around.get())) request.around = *at;
  // A level of zero or below leaves min_brightness unset, which means the option is off.
  if (const int level = settings.vid_min_brightness.get(); level > 0) request.min_brightness = level;
  if (settings.vid_stamp.get()) request.stamp_format = settings.vid_stamp_format.get();
  // The output, as the command line's options give it. The tab refuses a
  // length or speed-up that does not read before a start in its mode.
  const std::string mode = settings.vid_length_mode.get();
  // Only the chosen mode's field is read, and text that does not parse leaves the value unset.
  if (mode == limits::kLengthModes[1])
    request.length_seconds = length_setting_seconds(settings.vid_length.get());
  if (mode == limits::kLengthModes[2]) request.speedup = speedup_setting(settings.vid_speedup.get());
  request.codec = codec_setting(settings.vid_codec.get());
  request.encoder = parse_encoder_choice(settings.vid_encoder.get()).value_or(EncoderChoice::cpu);
  request.music_fit = parse_music_fit(settings.vid_music_fit.get()).value_or(MusicFit::fade);
  // Out-of-range stored values are pulled into the limits, not refused.
  request.blend = std::clamp(settings.vid_blend.get(), limits::kBlend.min, limits::kBlend.max);
  request.drop_duplicates = settings.vid_drop_repeats.get();
  request.logo_path = settings.vid_logo_path.get();
  request.logo_at = corner_named(settings.vid_logo_at.get());
  request.logo_size = std::clamp(settings.vid_logo_size.get(), limits::kLogoSize.min, limits::kLogoSize.max);
  return request;
}

}  // namespace qc
