// The video encoders a job can write with: one interface for every codec and
// every way of running it (on the CPU or on a graphics or video engine), so
// that the frame encoder and the job never name an FFmpeg encoder. Each kind
// of encoder lives in a file of its own in this folder; encoders.cpp lists
// them and chooses one, trying hardware encoders with a one-frame test.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qc {

enum class VideoCodec { h264, h265, av1, prores };
enum class EncoderChoice { cpu, auto_pick, vaapi, nvenc, qsv, v4l2m2m };

// A frame rate as a fraction, so that a chosen length is met exactly.
struct FrameRate {
  long long num = 30;
  long long den = 1;
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
  std::string text() const;  // "30", "37/10"
};

// What is fixed about a codec, whichever encoder writes it.
struct CodecFacts {
  VideoCodec codec;
  const char* name;        // as the user types it: "h264"
  const char* label;       // as the user reads it: "H.264"
  const char* probe_name;  // FFmpeg's codec name in the file: "hevc"
  const char* extension;   // the output name's: ".mp4"
  const char* muxer;       // FFmpeg's container: "mp4"
};
const CodecFacts& codec_facts(VideoCodec codec);
std::optional<VideoCodec> parse_codec(const std::string& name);
std::optional<EncoderChoice> parse_encoder_choice(const std::string& name);
const char* encoder_choice_name(EncoderChoice choice);
// "h264, h265, av1 or prores"; "auto, cpu, vaapi, nvenc, qsv or v4l2m2m".
std::string codec_names();
std::string encoder_choice_names();

// A rough size in bytes of a video of `frames` frames of `width` x `height`
// at quality `crf` (the tab's scale, 18 the default): a table of bits per
// pixel for each codec at 18, halved every 6 steps above it (doubled below);
// ProRes, which has no such scale, at its own rate. Enough for "about 24 MB".
double estimated_video_bytes(VideoCodec codec, int width, int height, int crf, long long frames);

// Throws when the output's extension is not the codec's (".mp4" for H.264,
// H.265 and AV1, ".mov" for ProRes; any case). A name without an extension
// is taken: the container is the codec's all the same.
void check_output_name(VideoCodec codec, const std::string& output_path);

// The colour description of a video of `width` x `height`, in FFmpeg's
// names: BT.709 matrix, primaries and transfer when the frame is HD or larger
// (at least 1280 wide or 720 high), BT.601 (smpte170m) below that.
struct VideoColour {
  const char* matrix;
  const char* primaries;
  const char* transfer;
};
VideoColour video_colour(int width, int height);

struct EncodeSettings {
  int width = 0;
  int height = 0;
  FrameRate rate;
  int quality = 18;  // the constant rate factor of H.264 (15 best to 35 smallest)
  // The frames come with 16 bits a channel (rgb48), and an encoder that
  // writes 10 bits (ten_bit) writes them.
  bool deep = false;
  // How long a graphics or video engine may hang before it counts as failed:
  // its one-frame test in all, and mid-video without taking a frame (or
  // finishing after the last).
  std::chrono::milliseconds probe_limit{20000};
  std::chrono::milliseconds stall_limit{60000};
};

class VideoEncoderKind {
 public:
  virtual ~VideoEncoderKind() = default;
  virtual VideoCodec codec() const = 0;
  // FFmpeg's encoder: "libx264", "hevc_vaapi".
  virtual std::string name() const = 0;
  virtual bool hardware() const { return false; }
  // Writes 10 bits a channel from deep frames (EncodeSettings::deep).
  virtual bool ten_bit() const { return false; }
  // Why this encoder cannot run on this machine before any test (no device
  // node for it), or "".
  virtual std::string missing() const { return {}; }
  // FFmpeg options before the input (a device to open).
  virtual std::vector<std::string> device_arguments() const { return {}; }
  // Options between the input and the output: filter, encoder, quality in
  // the encoder's own scale, pixel format, colour and container tags.
  virtual std::vector<std::string> output_arguments(const EncodeSettings& settings) const = 0;
  // Throws, saying what the encoder takes, when it can't encode frames of
  // this size.
  virtual void check_size(int width, int height) const;
};

// The H.264 and H.265 encoders of one hardware family ("vaapi" gives
// h264_vaapi and hevc_vaapi).
class HardwareH26x : public VideoEncoderKind {
 public:
  HardwareH26x(VideoCodec codec, std::string family) : codec_(codec), family_(std::move(family)) {}
  VideoCodec codec() const override { return codec_; }
  std::string name() const override;
  bool hardware() const override { return true; }

 protected:
  // The quality setting moved as the CPU encoder of the codec moves it
  // (x264 +2 for a quantiser, x265 +5).
  int quality(int setting) const { return setting + (codec_ == VideoCodec::h264 ? 2 : 5); }
  // with_encoder for this encoder, and H.265 tagged hvc1 as on the CPU.
  std::vector<std::string> with_encoder(std::vector<std::string> colour,
                                        std::vector<std::string> options) const;

 private:
  VideoCodec codec_;
  std::string family_;
};
// Whether a hardware family writes `codec` (H.264 and H.265).
inline bool hardware_h26x(VideoCodec codec) { return codec == VideoCodec::h264 || codec == VideoCodec::h265; }
// "" when `device` exists, else "no render device DEVICE".
std::string missing_device(const std::string& device);

// The CPU encoder of each codec (libx264, libx265, libsvtav1, prores_ks).
std::unique_ptr<VideoEncoderKind> make_x264();
std::unique_ptr<VideoEncoderKind> make_x265();
std::unique_ptr<VideoEncoderKind> make_svt_av1();
std::unique_ptr<VideoEncoderKind> make_prores();
// The hardware encoders of `codec` of one family; null when it has none.
// `device`: the node to open (empty: the usual one).
std::unique_ptr<VideoEncoderKind> make_vaapi(VideoCodec codec, const std::string& device = {});
std::unique_ptr<VideoEncoderKind> make_nvenc(VideoCodec codec);
std::unique_ptr<VideoEncoderKind> make_qsv(VideoCodec codec, const std::string& device = {});
std::unique_ptr<VideoEncoderKind> make_v4l2m2m(VideoCodec codec);

std::unique_ptr<VideoEncoderKind> cpu_encoder(VideoCodec codec);

// The colour conversion, pixel format and colour tags every CPU encoder
// writes with (limited range, the matrix of the frame's size).
std::vector<std::string> colour_arguments(const EncodeSettings& settings, const std::string& pix_fmt);
// `colour` (colour_arguments) with "-c:v `encoder`" and its `options`
// after the filter.
std::vector<std::string> with_encoder(std::vector<std::string> colour, const std::string& encoder,
                                      const std::vector<std::string>& options);
// Throws unless both sides are even and from `min_side` to `max_side`.
void check_even_size(const std::string& encoder, int width, int height, int min_side, int max_side);

// Encodes one grey frame of the job's size with `kind` into nothing; returns
// "" when it worked, else why not (FFmpeg's own words). An FFmpeg that takes
// longer than settings.probe_limit is ended, and so is one that makes no
// progress once `running` (when given) is clear.
std::string probe_encoder(const std::string& ffmpeg_exe_path, const VideoEncoderKind& kind,
                          const EncodeSettings& settings, const std::atomic<bool>* running = nullptr);

// The encoder a job writes with: the CPU's, the hardware one asked for, or
// under auto the first hardware encoder of the codec that passes its test,
// else the CPU's with a log line saying which were tried and why they
// failed. Throws when the hardware encoder asked for fails its test, or the
// frames' size is one the CPU's encoder refuses.
std::unique_ptr<VideoEncoderKind> choose_encoder(const std::string& ffmpeg_exe_path, VideoCodec codec,
                                                 EncoderChoice choice, const EncodeSettings& settings,
                                                 const std::function<void(const std::string&)>& log,
                                                 const std::atomic<bool>* running = nullptr);

}  // namespace qc
