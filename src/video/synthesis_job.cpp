#include "video/synthesis_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/catalogue.h"
#include "base/frame_memory.h"
#include "base/limits.h"
#include "base/rate_meter.h"
#include "video/capture_time.h"
#include "video/crop_pass.h"
#include "video/failure_reason.h"
#include "video/ffmpeg_locator.h"
#include "video/frame_buffers.h"
#include "video/frame_chain.h"
#include "video/frame_encoder.h"
#include "video/frame_plan.h"
#include "video/frame_selection.h"
#include "video/frame_steps.h"
#include "video/image_loader.h"
#include "video/image_prefetch.h"
#include "video/image_scan.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"
#include "video/output/video_length.h"
#include "video/render_parts.h"
#include "video/sources/frame_source.h"
#include "video/synthesis_report.h"
#include "video/time_stamp.h"
#include "video/video_output.h"

namespace qc {
namespace {

constexpr int kDeflickerWindow = 15;
constexpr int kSmoothingRadius = 30;
constexpr int kKeptStatusEvery = 5;
constexpr int kFilteredStatusEvery = 20;

// A frame's file name, with its time for a frame of a recording.
std::string file_name_of(const std::string& id) { return frame_display_name(id); }

// A crop ratio as a percentage with one decimal.
std::string percent(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ratio * 100.0);
  return text;
}

// Whether every image planned to make a frame is a PNG of 16 bits a channel
// (and there is one).
bool all_16bit_png(const std::vector<std::string>& images, const std::vector<ImagePlan>& plans) {
  bool any = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i] != ImagePlan::make_frame) continue;
    if (!is_16bit_png(images[i])) return false;
    any = true;
  }
  return any;
}

// The first image fails the whole job, so its reason names it.
ImageSize first_image_size(const std::string& id) {
  try {
    return frame_size(id);
  } catch (const std::exception& e) {
    throw std::runtime_error(parse_frame_id(id).path + ": " + e.what());
  }
}

}  // namespace

int preset_width_of(const std::string& resolution_text) {
  if (resolution_text == "Original") return 0;
  for (const char* preset : {"4K", "1080p", "720p"}) {
    if (resolution_text.find(preset) == std::string::npos) continue;
    for (const auto& choice : limits::kResolutions) {
      if (choice.short_name == preset) return choice.width;
    }
  }
  return 0;
}

ChainSettings chain_settings_of(const SynthesisRequest& request) {
  ChainSettings chain;
  chain.stabilize = request.stabilize;
  chain.crop_ratio = request.crop_ratio;
  chain.smoothing_radius = kSmoothingRadius;
  chain.deflicker = request.deflicker;
  chain.deflicker_window = kDeflickerWindow;
  chain.smoothing = request.look_ahead ? Smoothing::centred : Smoothing::trailing;
  if (request.fixed_camera) chain.camera_path = CameraPath::fixed;
  return chain;
}

TargetSize calculate_target_size(int width, int height, const std::string& mode) {
  return target_size_for(width, height, preset_width_of(mode));
}

TargetSize target_size_for(int width, int height, int preset_width) {
  TargetSize size{width, height};
  if (preset_width > 0) {
    if (width <= 0) return {};  // no image has that shape; avoids a division by zero
    const double scale = static_cast<double>(preset_width) / width;
    // Saturated: a thin image scaled to a preset width can pass any int.
    const double scaled = std::min(height * scale, static_cast<double>(std::numeric_limits<int>::max()));
    size = {preset_width, static_cast<int>(scaled)};
  }
  size.width -= size.width % 2;
  size.height -= size.height % 2;
  return size;
}

struct SynthesisJob::Run {
  std::vector<std::string> images;
  // The capture time of each image, index for index with `images` (in the
  // order of the frames), read once before the loop.
  std::vector<std::optional<CaptureTime>> capture_times;
  // What the loop does with each image, index for index.
  std::vector<ImagePlan> plans;
  cv::Size target;
  std::optional<FilterWindow> window;  // present while the filter is on
  // The stabilizer and the deflicker, each when its setting is on.
  ChainSettings chain;
  ChainSettings asked_chain;  // before the automatic crop changed it
  std::optional<FrameChain> processors;
  // The video's parts, whose frames go to the encoder of the part at hand.
  RenderParts* parts = nullptr;
  // How the frames handed to the encoder make the video's length.
  LengthPlan length;
  long long frames_handed = 0;  // frames that reached the encoder's turn
  RepeatFilter repeats;
  bool repeats_planned = false;  // marked repeat_out in `plans` before the loop
  bool deep_frames = false;      // 16 bits a channel from the decode to the encoder
  std::optional<FrameBlender> blender;
  std::optional<LogoStep> logo;
  ImageSize first;
  FrameFit fit = FrameFit::stretch;
  // Images made into frames whose shape was not the first image's.
  int other_shapes = 0;
  // The automatic crop needed more than the largest crop, which it keeps.
  bool crop_capped = false;
  // Fixed camera: daylight frames whose match was not trusted, and the first.
  int unsure_matches = 0;
  int first_unsure = 0;
};

SynthesisJob::SynthesisJob(VideoState& state, const UiBridge& ui, VideoView view)
    : Job(state.is_vid_running, state.vid_worker_active), state_(state), ui_(ui), view_(std::move(view)) {}

SynthesisJob::~SynthesisJob() {
  // As the stop button does: the frames so far become the video.
  request_stop();
  end_worker();
}

bool SynthesisJob::start(SynthesisRequest request) {
  return start_with([&] { request_ = std::move(request); });
}

void SynthesisJob::work() { run_video_synthesis(); }

void SynthesisJob::run_video_synthesis() {
  result_ = SynthesisResult{};
  state_.vid_images_done.store(0);
  try {
    run_steps();
  } catch (const NoFrameWritten& e) {
    report_failure(e.what());
    result_.outcome = SynthesisResult::Outcome::no_frames;
    // Why there is nothing: the images dropped by the window or failed.
    log_gaps();
    ui_.log(synthesis_figures(result_));
  } catch (...) {
    report_failure(failure_reason(std::current_exception()));
  }
  // The frames' buffers were kept for the next frame: the job is over.
  release_frame_buffers();
  release_frame_memory();
}

void SynthesisJob::run_steps() {
  const SynthesisRequest& request = request_;
  const std::string& final_save_path = request.output_path;
  result_.output_path = final_save_path;
  const std::string& audio_path = request.music_path;
  // Before any work: the music decision, and the encoder's temporary file
  // created beside the output, which proves the folder writable. Declared
  // before the run so that the encoder has ended when the file goes.
  VideoOutput output(final_save_path, audio_path, ui_, request.codec, request.music_fit);
  Run run;

  // Before any work: a stamp that could not be drawn as asked, a logo that
  // cannot be read (whether it fits is known once the frame's size is).
  if (!request.stamp_format.empty()) {
    if (const auto refusal = refuse_time_stamp_format(request.stamp_format))
      throw std::runtime_error(stamp_refusal_text(*refusal));
  }
  const cv::Mat logo = request.logo_path.empty() ? cv::Mat() : read_logo(request.logo_path);
  run.fit = request.fit;
  ChainSettings chain = chain_settings_of(request);
  chain.threads = static_cast<int>(read_ahead_depth());
  chain.on_new_reference = [this, &run](int image, const ReferenceRenewal& renewal) {
    ui_.log(Tf("new_reference",
               frame_display_name(run.images[static_cast<std::size_t>(image)], request_.folders),
               renewal.matched, renewal.corners));
  };
  chain.on_unsure_match = [&run](int image) {
    if (run.unsure_matches++ == 0) run.first_unsure = image;
  };
  chain.on_uncovered_edge = [this, &run](int image, double needed) {
    const cv::Size size = run.target;
    // The automatic crop held to the largest crop says so, not how to find one.
    ui_.log(Tf(run.crop_capped ? "crop_auto_short" : "crop_short",
               frame_display_name(run.images[static_cast<std::size_t>(image)], request_.folders),
               percent(needed), static_cast<int>(std::ceil(needed * size.width)),
               static_cast<int>(std::ceil(needed * size.height)), percent(run.chain.crop_ratio)));
  };
  run.chain = chain;
  run.asked_chain = chain;
  run.processors.emplace(chain);

  run.window = applied_window(request);
  if (request.window_asked && !run.window) ui_.log(T("time_err"));

  ui_.log(T("scan_folder"));
  FolderScan scan = scan_source_folders(request.folders, request.recursive);
  run.images = std::move(scan.images);
  if (scan.left_out > 0) ui_.log(Tf("scan_left_out", scan.left_out));
  if (scan.too_deep > 0) ui_.log(Tf("scan_too_deep", scan.too_deep));

  if (run.images.empty()) {
    ui_.log(T("no_img"));
    result_.outcome = SynthesisResult::Outcome::no_images;
    return;
  }

  output.refuse_inputs(run.images);
  sort_by_code_point(run.images);
  // Before the plan reorders them: what makes the frames, for the parts.
  const std::string fingerprint = render_fingerprint(request, run.images);
  result_.total_images = static_cast<int>(run.images.size());
  ui_.log(Tf("found_img", result_.total_images));

  plan_images(run);
  // The length, and the frames a blend needs, count the frames the video
  // keeps: the repeats are found first.
  if (request.drop_duplicates && (request.length_seconds || request.speedup || request.blend > 1))
    plan_repeats(run);
  plan_video_length(run);
  // A recording gives many frames: the progress counts frames.
  const int total = static_cast<int>(run.images.size());

  // Only the header of the first readable image that makes a frame is read
  // for the size (the first in capture-time order when the frames go in
  // that order): an image left out shapes nothing, and one that cannot be
  // read (an empty upload) fails in the loop like any other. When no image
  // makes a frame, the first; when none that does can be read, the job
  // fails on the first of them.
  std::size_t first_index = 0;
  std::optional<ImageSize> readable;
  std::optional<std::runtime_error> first_failure;
  for (std::size_t k = 0; k < run.plans.size() && !readable; ++k) {
    if (run.plans[k] != ImagePlan::make_frame) continue;
    try {
      readable = first_image_size(run.images[k]);
      first_index = k;
    } catch (const std::runtime_error& e) {
      if (!first_failure) first_failure = e;
    }
  }
  if (!readable && first_failure) throw *first_failure;
  const std::string& first_path = run.images[first_index];
  const ImageSize first = readable ? *readable : first_image_size(first_path);
  const TargetSize target = target_size_for(first.width, first.height, request.preset_width);
  // A thin first image scaled to a preset width could make frames far larger
  // than any image may be.
  if (static_cast<long long>(target.width) * target.height > kMaxImagePixels) {
    throw std::runtime_error(parse_frame_id(first_path).path + ": makes frames of " +
                             std::to_string(target.width) + " x " + std::to_string(target.height) +
                             " pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
                             " megapixels a frame may have");
  }
  // Once, before any frame: a size the encoder refuses would fail every image.
  try {
    cpu_encoder(request.codec)->check_size(target.width, target.height);
  } catch (const std::exception& e) {
    throw std::runtime_error(parse_frame_id(first_path).path + ": " + e.what());
  }
  run.target = cv::Size(target.width, target.height);
  run.first = first;
  if (!request.logo_path.empty())
    run.logo.emplace(logo, request.logo_path, request.logo_at, request.logo_size, run.target);

  const std::string start_shown = run.window ? format_time_of_day(run.window->start) : "OFF";
  const std::string end_shown = run.window ? format_time_of_day(run.window->end) : "OFF";
  ui_.log(Tf("output_info", target.width, target.height, start_shown, end_shown));

  // Ten bits a channel where the images have more than eight and the codec
  // writes ten; the frames keep their sixteen up to the encoder unless a
  // step that works in eight bits is on.
  const bool deep = cpu_encoder(request.codec)->ten_bit() && all_16bit_png(run.images, run.plans);
  run.deep_frames = deep && !request.stabilize && !request.deflicker && request.blend <= 1 &&
                    request.stamp_format.empty() && !run.logo;
  if (deep) ui_.log(T(run.deep_frames ? "video_deep" : "video_deep_8bit"));

  const std::string ffmpeg_exe_path = locate_ffmpeg();
  EncodeSettings settings{target.width, target.height, run.length.rate, request.crf, deep};
  settings.probe_limit = request.encoder_probe_limit;
  settings.stall_limit = request.encoder_stall_limit;
  // A hardware encoder asked for that fails its test ends the job here,
  // before any frame, and an older video stays as it was.
  std::unique_ptr<VideoEncoderKind> kind = choose_encoder(
      ffmpeg_exe_path, request.codec, request.encoder, settings,
      [this](const std::string& line) { ui_.log(line); }, &state_.is_vid_running);
  // What an encode starts from, for one that has to start again.
  const SynthesisResult before_frames = result_;
  std::optional<RenderParts> parts;
  for (bool first_encode = true;; first_encode = false) {
    parts.emplace(final_save_path, fingerprint, kind->name(), codec_facts(request.codec).extension,
                  run.length.rate, run.length.video_frames, segment_frames_for(request), request.resume,
                  [this](const std::string& line) { ui_.log(line); });
    parts->set_open_part([&](const std::string& path) {
      auto encoder = std::make_unique<FrameEncoder>(ffmpeg_exe_path, path, *kind, settings);
      // A stop must not wait on an FFmpeg that takes nothing, nor the job on
      // a graphics driver that hangs.
      encoder->watch_stop(state_.is_vid_running);
      if (kind->hardware()) encoder->limit_stall(settings.stall_limit);
      return encoder;
    });
    run.parts = &*parts;
    if (first_encode) {
      ui_.post_to_ui([set_range = view_.set_progress_range, total] {
        if (set_range) set_range(total);
      });
    }
    try {
      run_frame_loop(run);
      parts->close();
      // The join copies what is encoded: a stop does not cut it short.
      if (result_.video_frames > 0)
        parts->join(ffmpeg_exe_path, output.encoder_path(), codec_facts(request.codec).muxer, nullptr);
      break;
    } catch (const EncoderFailed& e) {
      // A graphics or video engine that gives up mid-video (a driver reset,
      // its memory taken by a game) leaves the CPU: the whole video is
      // encoded again, since parts of two encoders cannot be joined. Its
      // parts go; the output is touched only by the final rename.
      if (!kind->hardware() || !state_.is_vid_running.load()) throw;
      std::unique_ptr<VideoEncoderKind> cpu = cpu_encoder(request.codec);
      ui_.log(Tf("encoder_failover", kind->name(), e.what(), cpu->name()));
      run.parts = nullptr;
      parts.reset();
      kind = std::move(cpu);
      result_ = before_frames;
      restart_frames(run);
    }
  }
  result_.video_seconds = static_cast<double>(result_.video_frames) / run.length.rate.value();

  const bool stopped = !state_.is_vid_running.load();
  result_.music_failure =
      output.finish(result_.video_frames, result_.video_seconds, ffmpeg_exe_path, state_.is_vid_running);
  if (stopped && parts->frames_recorded() > 0) {
    // The parts that a whole run would have made stay for a resume.
    parts->remove_unrecorded();
    result_.resumable_frames = parts->frames_recorded();
    ui_.log(Tf("parts_kept", parts->frames_recorded(), parts->folder()));
  } else {
    parts->remove_all();
  }
  result_.music_note = output.music_note();
  ui_.log(Tf("op_done", result_.frames_written, final_save_path));
  if (result_.sources) ui_.log(sources_line(*result_.sources));
  log_gaps();
  ui_.log(synthesis_figures(result_));
}

void SynthesisJob::restart_frames(Run& run) const {
  run.chain = run.asked_chain;
  run.processors.emplace(run.chain);
  if (run.blender) run.blender.emplace(request_.blend);
  run.repeats = RepeatFilter{};
  run.frames_handed = 0;
  run.other_shapes = 0;
  run.crop_capped = false;
  run.unsure_matches = 0;
  run.first_unsure = 0;
  state_.vid_images_done.store(0);
}

// The capture time drawn in, after the processors, on a copy: a frame they
// hand out may still be one they hold.
void SynthesisJob::stamp(const Run& run, ChainOutput& out) const {
  const auto& taken = run.capture_times.at(static_cast<std::size_t>(out.image));
  if (!taken || !taken->when) return;
  cv::Mat stamped = out.frame.clone();
  draw_time_stamp(stamped, format_time_stamp(request_.stamp_format, *taken->when));
  out.frame = std::move(stamped);
}

void SynthesisJob::plan_images(Run& run) {
  PathBrightness brightness;
  if (const auto floor = request_.min_brightness) {
    // As the frame loop measures; a file that cannot be measured fails
    // there, with its reason.
    brightness = [floor = *floor](const std::string& path) {
      try {
        return measured_luma(path) < floor ? Brightness::dark : Brightness::enough;
      } catch (...) {
        return Brightness::unreadable;
      }
    };
  } else if (request_.per_day > 0) {
    // An empty upload or a folder named like an image must not take its
    // day's place from the images beside it: its header is enough to tell.
    brightness = [](const std::string& path) {
      try {
        frame_size(path);
        return Brightness::enough;
      } catch (...) {
        return Brightness::unreadable;
      }
    };
  }
  // Counted by kind before the files become frames; said when any is
  // other than a JPEG or PNG.
  SourceCounts counts = count_sources(run.images, 0);
  FramePlan plan = plan_frames(std::move(run.images), request_, &state_.is_vid_running, brightness);
  counts.frames = plan.images.size();
  if (has_other_kinds(counts)) result_.sources = counts;
  // Before any frame: where the times came from, and a word when the
  // window, the choice or the order lack them.
  ui_.log(time_sources_line(plan.sources, request_.time_from));
  if (plan.missing) ui_.log(missing_times_line(*plan.missing, request_));
  if (!request_.left_out.empty()) {
    const HandLeftOut hand = leave_out_by_hand(plan, request_.left_out);
    ui_.log(Tf("left_out_by_hand", hand.frames));
    if (hand.not_frames > 0) ui_.log(Tf("left_out_not_frames", hand.not_frames));
    result_.images_hand_out = 0;
  }
  run.images = std::move(plan.images);
  run.capture_times = std::move(plan.capture_times);
  run.plans = std::move(plan.plans);
  result_.gaps = std::move(plan.gaps);
  if (request_.per_day > 0) result_.images_selected_out = 0;
  if (request_.min_brightness) result_.images_dark = 0;
  if (request_.drop_duplicates) result_.images_repeated = 0;
}

void SynthesisJob::plan_video_length(Run& run) {
  const SynthesisRequest& request = request_;
  const auto planned =
      static_cast<long long>(std::count(run.plans.begin(), run.plans.end(), ImagePlan::make_frame));
  if (request.blend > 1) {
    if (planned < request.blend)
      throw std::runtime_error(Tf("blend_too_few", request.blend, request.blend, planned));
    run.blender.emplace(request.blend);
  }
  // Blending n frames gives n - 1 frames fewer.
  const long long kept = planned - (request.blend - 1);
  // Without frames there is no length to meet: the job ends with "no frame
  // was written" as it would without one.
  if ((!request.length_seconds && !request.speedup) || kept <= 0) {
    run.length = fixed_rate_plan(kept, request.fps);
    return;
  }
  double seconds = request.length_seconds.value_or(0);
  if (request.speedup) {
    // The real time the kept frames span, by their capture times.
    std::optional<WallTime> first, last;
    long long dated = 0;
    for (std::size_t i = 0; i < run.plans.size(); ++i) {
      const auto& t = run.capture_times[i];
      if (run.plans[i] != ImagePlan::make_frame || !t || !t->when) continue;
      dated += 1;
      first = first ? std::min(*first, *t->when) : *t->when;
      last = last ? std::max(*last, *t->when) : *t->when;
    }
    seconds = speedup_seconds(*request.speedup, dated, dated > 0 ? *last - *first : 0, planned);
  }
  run.length = qc::plan_length(kept, seconds);
  result_.length_note = length_note(run.length);
  ui_.log(result_.length_note);
}

void SynthesisJob::plan_repeats(Run& run) {
  // Every frame is made small, as the repeat test makes it anyway: a JPEG
  // decodes at an eighth of its size, and the test reads nothing else.
  FrameOptions options;
  options.target = cv::Size(128, 128);
  options.min_brightness = request_.min_brightness;
  ImagePrefetcher prefetcher(run.images, run.plans, options);
  RepeatFilter repeats;
  for (std::size_t i = 0; i < run.plans.size(); ++i) {
    if (run.plans[i] != ImagePlan::make_frame) continue;
    if (!state_.is_vid_running.load()) break;  // the loop stops at once
    const PreparedImage image = prefetcher.take(i);
    // A file that can't be read fails in the loop, with its reason.
    if (!image.open_error.empty() || !image.frame_error.empty() || image.dark) continue;
    if (repeats.repeats(image.frame)) run.plans[i] = ImagePlan::repeat_out;
  }
  run.repeats_planned = true;
}

void SynthesisJob::log_gaps() const {
  for (const CaptureGap& gap : result_.gaps)
    ui_.log(Tf("gap_line", format_wall_minutes(gap.from), format_wall_minutes(gap.to)));
}

void SynthesisJob::run_frame_loop(Run& run) {
  const int total = static_cast<int>(run.images.size());
  int& frames_written = result_.frames_written;
  int consecutive_skips = 0;
  const auto image_failed = [&](int idx, const std::string& reason) {
    result_.images_failed += 1;
    ui_.log(T("error") + ": " + file_name_of(run.images[static_cast<std::size_t>(idx)]) + " - " + reason);
  };
  // With look-ahead smoothing the frames that come out of the processors,
  // or are lost in them, are mostly earlier images' than the one pushed.
  int pushed = -1;
  bool pushed_failed = false;
  const ChainSink write = [&](ChainOutput&& out) {
    try {
      if (!out.failure.empty()) throw std::runtime_error(out.failure);
      if (run.blender) {
        std::optional<cv::Mat> blended = run.blender->add(out.frame);
        if (!blended) return;  // in the sum, for the frames to come
        out.frame = std::move(*blended);
      }
      // Dropped (0), once, or held (more) for a chosen length.
      const int copies = run.length.copies(run.frames_handed);
      // Frames a resumed render has in its kept parts are made only for
      // the state they leave in the processors and the blender.
      if (run.parts->frames_counted() + copies <= run.parts->skip()) {
        run.frames_handed += 1;
        for (int c = 0; c < copies; ++c) run.parts->append_frame(out.frame);
        result_.video_frames += copies;
        if (copies > 0) frames_written += 1;
        return;
      }
      if (!request_.stamp_format.empty()) stamp(run, out);
      if (run.logo) {
        // On a copy, as the stamp: a processor may still hold the frame.
        cv::Mat marked = out.frame.clone();
        run.logo->draw(marked);
        out.frame = std::move(marked);
      }
      run.frames_handed += 1;
      for (int c = 0; c < copies; ++c) {
        run.parts->append_frame(out.frame);
        result_.video_frames += 1;
      }
      if (copies > 0) frames_written += 1;
    } catch (const EncoderFailed&) {
      throw;  // through the frame chain and the loop: the job fails
    } catch (...) {
      image_failed(out.image, failure_reason(std::current_exception()));
      if (out.image == pushed) pushed_failed = true;
    }
  };
  // With a per-day selection the frames are a day apart by design: the
  // images left out between them are no break in what the processors follow.
  const bool renew_after_skips = request_.per_day == 0;
  FrameOptions options;
  options.target = run.target;
  options.first = run.first;
  options.fit = run.fit;
  options.open_first = run.window.has_value();
  options.min_brightness = request_.min_brightness;
  options.deep = run.deep_frames;
  if (request_.stabilize && request_.auto_crop) {
    const double found =
        find_auto_crop(run.images, run.plans, options, run.chain, renew_after_skips, state_.is_vid_running);
    // No larger than a crop can be set: beyond it the picture would be
    // zoomed more than it is steadied. The frame that needs more says so.
    run.crop_capped = found > limits::kCrop.max;
    run.chain.crop_ratio = std::min(found, limits::kCrop.max);
    if (!run.crop_capped) ui_.log(Tf("crop_auto", percent(run.chain.crop_ratio)));
    run.processors.emplace(run.chain);
  }
  ImagePrefetcher prefetcher(run.images, run.plans, std::move(options));
  for (int idx = 0; idx < total; ++idx) {
    state_.vid_images_done.store(idx);
    if (!state_.is_vid_running.load()) {
      ui_.log(T("user_stop"));
      // The frames still held come out cut short, unlike a whole run's.
      run.parts->stop_recording();
      break;
    }
    result_.last_index = idx;
    try {
      PreparedImage image = prefetcher.take(static_cast<std::size_t>(idx));
      if (!image.open_error.empty()) throw std::runtime_error(image.open_error);
      if (image.hand_out) {
        *result_.images_hand_out += 1;
        continue;
      }
      if (image.repeat) {
        *result_.images_repeated += 1;
        continue;
      }
      if (image.filtered_out || image.selected_out || image.dark) {
        if (image.filtered_out) result_.images_filtered += 1;
        if (image.selected_out) *result_.images_selected_out += 1;
        if (image.dark) *result_.images_dark += 1;
        if (!image.selected_out) consecutive_skips += 1;
        if (idx % kFilteredStatusEvery == 0) post_status(idx, total, frames_written);
        continue;
      }
      // The frames held from before the gap are written first.
      if (renew_after_skips && consecutive_skips > kGapSkips) run.processors->renew(write);
      consecutive_skips = 0;
      if (!image.frame_error.empty()) throw std::runtime_error(image.frame_error);
      if (image.other_shape) run.other_shapes += 1;
      if (image.route == DecodeRoute::preview && result_.sources) result_.sources->raw_from_previews += 1;
      if (request_.drop_duplicates && !run.repeats_planned && run.repeats.repeats(image.frame)) {
        *result_.images_repeated += 1;
        continue;
      }

      pushed = idx;
      pushed_failed = false;
      run.processors->push(std::move(image.frame), idx, write);
      if (!pushed_failed && idx % kKeptStatusEvery == 0) post_status(idx, total, frames_written);
    } catch (const EncoderFailed&) {
      throw;  // no later frame can be encoded: the job fails at once
    } catch (...) {
      image_failed(idx, failure_reason(std::current_exception()));
    }
  }
  // Also after a stop: every frame taken in so far goes into the video.
  run.processors->flush(write);
  state_.vid_images_done.store(result_.last_index + 1);
  if (run.other_shapes > 0) {
    const char* key = run.fit == FrameFit::crop  ? "fit_crop"
                      : run.fit == FrameFit::pad ? "fit_pad"
                                                 : "fit_stretch";
    ui_.log(Tf(key, run.other_shapes));
  }
  if (run.unsure_matches > 0)
    ui_.log(Tf("unsure_match", run.unsure_matches,
               frame_display_name(run.images[static_cast<std::size_t>(run.first_unsure)], request_.folders)));
}

void SynthesisJob::report_failure(const std::string& reason) {
  result_.outcome = SynthesisResult::Outcome::failed;
  result_.failure = reason;
  ui_.log(Tf("exec_err", reason));
}

void SynthesisJob::post_result() {
  using Outcome = SynthesisResult::Outcome;
  if (result_.outcome == Outcome::completed && stop_requested()) result_.outcome = Outcome::stopped;
  ui_.post_to_ui([finished = view_.finished, result = result_] {
    if (finished) finished(result);
  });
}

void SynthesisJob::post_status(int current, int total, int written) const {
  ui_.post_to_ui([update = view_.update_vid_status, current, total, written] {
    if (update) update(current, total, written);
  });
}

}  // namespace qc
