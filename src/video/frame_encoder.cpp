/*
 * Builds FFmpeg's argument list for raw RGB frames read from standard input, then runs FFmpeg as a
 * child process that receives frames one at a time until close waits for it to exit. The
 * constructors start the child at once. append_frame checks each frame, converts it to the
 * stream's depth and writes its bytes. A failed write stores its reason in broken_, so every later
 * frame fails with that same reason. close may run once, and it turns a stop, a stall or a failing
 * exit status into an error that includes FFmpeg's last standard-error lines when it left any.
 */
#include "video/frame_encoder.h"

#include <stdexcept>

#include "video/child_process.h"
#include "video/ffmpeg_path.h"

namespace qc {

std::vector<std::string> FrameEncoder::command_line(const std::string& ffmpeg_exe_path,
                                                    const std::string& output_path, int fps, int crf,
                                                    int width, int height) {
  // Delegates to the general form with the x264 encoder and a frame rate of fps/1.
  return command_line(ffmpeg_exe_path, output_path, *make_x264(),
                      EncodeSettings{width, height, {fps, 1}, crf});
}

std::vector<std::string> FrameEncoder::command_line(const std::string& ffmpeg_exe_path,
                                                    const std::string& output_path,
                                                    const VideoEncoderKind& kind,
                                                    const EncodeSettings& settings) {
  // "-y" makes FFmpeg overwrite an existing output. Options placed before "-i" describe the input
  // and those after it describe the output, which is why the device arguments come first and the
  // encoder's arguments come after the input.
  std::vector<std::string> argv{ffmpeg_exe_path, "-hide_banner", "-nostats", "-loglevel", "error", "-y"};
  for (auto& a : kind.device_arguments()) argv.push_back(std::move(a));
  // Raw video has no header, so these options alone tell FFmpeg how to cut the pipe into frames: a
  // 1920x1080 8-bit stream is read as 1920*1080*3 = 6,220,800 bytes per frame, or twice that for
  // rgb48le. "-an" leaves out audio.
  argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", settings.deep ? "rgb48le" : "rgb24", "-video_size",
                           std::to_string(settings.width) + "x" + std::to_string(settings.height),
                           "-framerate", settings.rate.text(), "-i", "pipe:0", "-an"});
  for (auto& a : kind.output_arguments(settings)) argv.push_back(std::move(a));
  // The container is the codec's, whatever the (temporary) file is called.
  argv.insert(argv.end(), {"-f", codec_facts(kind.codec()).muxer, ffmpeg_file_argument(output_path)});
  return argv;
}

FrameEncoder::FrameEncoder(const std::string& ffmpeg_exe_path, const std::string& output_path, int fps,
                           int crf, int width, int height)
    : FrameEncoder(ffmpeg_exe_path, output_path, *make_x264(), EncodeSettings{width, height, {fps, 1}, crf}) {
}

FrameEncoder::FrameEncoder(const std::string& ffmpeg_exe_path, const std::string& output_path,
                           const VideoEncoderKind& kind, const EncodeSettings& settings)
    : width_(settings.width), height_(settings.height), deep_(settings.deep) {
  // Checked before FFmpeg is started, so no child is launched for a size that cannot be framed.
  if (width_ <= 0 || height_ <= 0) throw std::runtime_error("Invalid frame size for the encoder");
  try {
    // Any failure to start is rethrown with the executable's path in the message.
    ffmpeg_ = std::make_unique<ChildProcess>(command_line(ffmpeg_exe_path, output_path, kind, settings),
                                             ChildProcess::Input::pipe, ChildProcess::ErrorOutput::keep_tail);
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot start FFmpeg (" + ffmpeg_exe_path + "): " + e.what());
  }
}

FrameEncoder::~FrameEncoder() = default;  // ChildProcess ends the input and reaps FFmpeg

void FrameEncoder::watch_stop(const std::atomic<bool>& running) { ffmpeg_->watch_stop(&running); }

void FrameEncoder::limit_stall(std::chrono::milliseconds limit) {
  stall_limit_ = limit;
  ffmpeg_->limit_stall(limit);
}

int FrameEncoder::ffmpeg_pid() const { return ffmpeg_ ? ffmpeg_->pid() : -1; }

// FFmpeg's standard-error tail is appended only when it is not empty; otherwise the reason is
// `what` alone.
std::string FrameEncoder::failure_reason(const std::string& what) const {
  const std::string said = ffmpeg_->error_tail();
  return said.empty() ? what : what + " (FFmpeg: " + said + ")";
}

void FrameEncoder::append_frame(const cv::Mat& frame) {
  // A closed stream is refused before the frame is looked at, since the child has already been
  // waited for.
  if (closed_) throw std::runtime_error("The encoder stream is closed");
  if ((frame.type() != CV_8UC3 && frame.type() != CV_16UC3) || frame.cols != width_ ||
      frame.rows != height_) {
    throw std::runtime_error("Frame of " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
                             " does not fit the " + std::to_string(width_) + "x" + std::to_string(height_) +
                             " RGB stream");
  }
  // Frames that passed 8-bit steps join a deep stream widened (255 to
  // 65535); a deep frame in an 8-bit stream is narrowed.
  cv::Mat converted;
  // 257 is 65535/255, so 0 stays 0 and 255 becomes exactly 65535; narrowing divides by 257 and
  // rounds, so 65535 goes back to 255.
  if (deep_ && frame.depth() == CV_8U) frame.convertTo(converted, CV_16U, 257.0);
  if (!deep_ && frame.depth() == CV_16U) frame.convertTo(converted, CV_8U, 1.0 / 257.0);
  const cv::Mat& rgb_frame = converted.empty() ? frame : converted;
  // After a frame was handed over in part, FFmpeg's reading of every later
  // frame would be shifted: the stream stays failed.
  if (!broken_.empty()) throw EncoderFailed(failure_reason(broken_));
  try {
    // elemSize is 3 bytes per pixel for 8-bit and 6 for 16-bit, so a deep row 1920 wide is 11,520
    // bytes. A non-continuous Mat, such as a region of a larger image, is written row by row so
    // that the padding between rows never reaches the pipe.
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * rgb_frame.elemSize();
    if (rgb_frame.isContinuous()) {
      ffmpeg_->write_all(rgb_frame.data, row_bytes * static_cast<std::size_t>(height_));
    } else {
      for (int y = 0; y < height_; ++y) ffmpeg_->write_all(rgb_frame.ptr(y), row_bytes);
    }
  } catch (const std::exception& e) {
    // FFmpeg has gone or is going: its own reason is complete once it has
    // ended, and the end of its input makes it end.
    const ChildExit exit = ffmpeg_->wait();
    // The reasons are tried in order: the stop grace ran out, then the stall limit was exceeded,
    // then the write error itself together with how FFmpeg exited.
    broken_ = ffmpeg_->ended_after_stop()
                  ? std::string("FFmpeg took no frame for ") + std::to_string(kStopGrace.count()) +
                        " s after the stop and was ended"
              : ffmpeg_->stalled()
                  ? "FFmpeg took no frame for " + seconds_text(stall_limit_) + " and was ended"
                  : std::string("FFmpeg no longer accepts frames (") + e.what() + "): it " + exit.describe();
    throw EncoderFailed(failure_reason(broken_));
  }
}

void FrameEncoder::close() {
  if (closed_) throw std::runtime_error("The encoder stream is already closed");
  // Set before waiting, so the stream counts as closed even when the wait or one of the checks
  // below throws, and a second close or a later append_frame is refused.
  closed_ = true;
  const ChildExit exit = ffmpeg_->wait();
  // Checked in order: stop, stall, then exit status. Only the stall and exit-status reasons carry
  // FFmpeg's tail.
  if (ffmpeg_->ended_after_stop())
    throw std::runtime_error("FFmpeg made no progress for " + std::to_string(kStopGrace.count()) +
                             " s after the stop and was ended");
  if (ffmpeg_->stalled())
    throw std::runtime_error(failure_reason("FFmpeg did not finish within " + seconds_text(stall_limit_) +
                                            " of its last frame and was ended"));
  if (!exit.success()) throw std::runtime_error(failure_reason("FFmpeg " + exit.describe()));
}

// Always checks against x264's limits, whichever encoder the stream will use.
void check_encodable_size(int width, int height) { make_x264()->check_size(width, height); }

}  // namespace qc
