// An FFmpeg encoding of RGB frames into a video file: one FFmpeg child per
// stream, fed raw rgb24 frames (rgb48 for a deep stream) through a pipe,
// written by one of the encoders of video/output (H.264 through libx264
// unless another is given) into its codec's container. The frames are
// converted to limited-range YUV with the matrix that their size calls for
// (video_colour), and the stream is tagged with it, so that players show the
// colours of the source images.
//
// Errors are thrown as std::runtime_error whose what() is the reason text;
// when FFmpeg said why it failed, its last lines of standard error are part
// of the reason.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/output/video_encoder.h"

namespace qc {

class ChildProcess;

// FFmpeg no longer takes frames (it has ended: a full disk, an output it
// cannot write, a kill): the stream as a whole has failed, and every later
// frame would fail the same way. what() holds FFmpeg's own last words.
class EncoderFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FrameEncoder {
 public:
  // Starts FFmpeg writing `output_path` at `fps` frames per second and
  // quality `crf`, from frames of `width` x `height` (both even). An existing
  // file at `output_path` is overwritten. Throws when FFmpeg cannot be
  // started.
  FrameEncoder(const std::string& ffmpeg_exe_path, const std::string& output_path, int fps, int crf,
               int width, int height);
  // The same with `kind` at `settings` (size, frame rate, quality).
  FrameEncoder(const std::string& ffmpeg_exe_path, const std::string& output_path,
               const VideoEncoderKind& kind, const EncodeSettings& settings);
  // A stream that was not closed ends its input and waits for FFmpeg, so
  // that whatever was encoded is left in a playable file.
  ~FrameEncoder();

  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // The job's running flag: once it is clear, FFmpeg gets a short grace
  // without progress (kStopGrace) for the frames still to come and for its
  // end, then it is killed and the stream fails. Without it, writes and the
  // close wait for FFmpeg without limit.
  void watch_stop(const std::atomic<bool>& running);
  // For an encoder that may hang (a graphics or video engine): FFmpeg that
  // takes no frame for `limit`, or does not finish within `limit` of the
  // end of its input, is ended and the stream fails.
  void limit_stall(std::chrono::milliseconds limit);

  // Hands one frame (CV_8UC3 or CV_16UC3, R G B order, the stream's size)
  // to FFmpeg, converted to the stream's depth.
  // Throws std::runtime_error for a frame of another type or size, and
  // EncoderFailed, after waiting for FFmpeg's end, when FFmpeg no longer
  // accepts frames; the program goes on either way.
  void append_frame(const cv::Mat& frame);

  // Ends the input and waits until FFmpeg has finished the file. Throws when
  // FFmpeg ends with a non-zero status or by a signal. Once only.
  void close();

  // The FFmpeg command line, program first (also for diagnostics).
  static std::vector<std::string> command_line(const std::string& ffmpeg_exe_path,
                                               const std::string& output_path, int fps, int crf, int width,
                                               int height);
  static std::vector<std::string> command_line(const std::string& ffmpeg_exe_path,
                                               const std::string& output_path, const VideoEncoderKind& kind,
                                               const EncodeSettings& settings);

  // The FFmpeg child's process id while the stream is open (for tests).
  int ffmpeg_pid() const;

 private:
  std::string failure_reason(const std::string& what) const;

  int width_;
  int height_;
  bool deep_ = false;  // rgb48 through the pipe
  std::unique_ptr<ChildProcess> ffmpeg_;
  bool closed_ = false;
  std::string broken_;                        // set once a frame could not be handed over
  std::chrono::milliseconds stall_limit_{0};  // limit_stall's
};

// Throws, saying what the encoder takes, when frames of `width` x `height`
// cannot be encoded by x264 (even sides of 2 to 16384 pixels).
void check_encodable_size(int width, int height);

}  // namespace qc
