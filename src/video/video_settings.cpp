#include "video/video_settings.h"

namespace qc {

SynthesisRequest make_synthesis_request(const VideoSettings& settings, std::vector<std::string> folders) {
  SynthesisRequest request;
  request.folders = std::move(folders);
  request.output_path = settings.vid_save_path.get();
  request.music_path = settings.vid_audio_path.get();
  request.fps = settings.vid_fps.get();
  request.preset_width = preset_width_of(settings.vid_resolution.get());
  request.crf = settings.vid_quality.get();
  request.deflicker = settings.vid_deflicker.get();
  request.stabilize = settings.vid_stabilize.get();
  request.crop_ratio = settings.vid_crop_ratio.get();
  request.look_ahead = settings.vid_look_ahead.get();
  request.window_asked = settings.filter_enable.get();
  if (request.window_asked)
    request.window = parse_filter_window(settings.filter_start.get(), settings.filter_end.get());
  return request;
}

}  // namespace qc
