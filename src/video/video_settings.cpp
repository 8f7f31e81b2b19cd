#include "video/video_settings.h"

#include "base/catalogue.h"

namespace qc {
namespace {

FrameFit fit_named(const std::string& name) {
  for (const FrameFit fit : {FrameFit::crop, FrameFit::pad}) {
    if (name == frame_fit_name(fit)) return fit;
  }
  return FrameFit::stretch;
}

}  // namespace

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
  if (const int level = settings.vid_min_brightness.get(); level > 0) request.min_brightness = level;
  if (settings.vid_stamp.get()) request.stamp_format = settings.vid_stamp_format.get();
  return request;
}

}  // namespace qc
