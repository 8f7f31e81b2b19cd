/*
 * Keeps the tables of codecs and encoder choices that parse names, list them and look up codec
 * facts, and builds the FFmpeg arguments every encoder shares: colour conversion and tags, with
 * the encoder and its options inserted after the filter. It also checks sizes and output names,
 * estimates file sizes, and picks the encoder for a job. choose_encoder gives the codec's CPU
 * encoder directly, tests a named hardware family, or under auto tries vaapi, nvenc, qsv and
 * v4l2m2m in turn. Each hardware candidate goes through unusable: device node first, then frame
 * size, then a one-frame probe_encoder run. When none passes, it falls back to the CPU with a log
 * line.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/catalogue.h"
#include "video/child_process.h"
#include "video/output/video_encoder.h"

namespace qc {
namespace {

// Lookups by codec or by name walk these rows in order; codec_facts falls back to the first row
// (H.264) for a value not listed.
constexpr std::array<CodecFacts, 4> kCodecs{{
    {VideoCodec::h264, "h264", "H.264", "h264", ".mp4", "mp4"},
    {VideoCodec::h265, "h265", "H.265", "hevc", ".mp4", "mp4"},
    {VideoCodec::av1, "av1", "AV1", "av1", ".mp4", "mp4"},
    {VideoCodec::prores, "prores", "ProRes 422 HQ", "prores", ".mov", "mov"},
}};

struct ChoiceName {
  EncoderChoice choice;
  const char* name;
};
// The row order is the order encoder_choice_names lists them in.
constexpr std::array<ChoiceName, 6> kChoices{{
    {EncoderChoice::auto_pick, "auto"},
    {EncoderChoice::cpu, "cpu"},
    {EncoderChoice::vaapi, "vaapi"},
    {EncoderChoice::nvenc, "nvenc"},
    {EncoderChoice::qsv, "qsv"},
    {EncoderChoice::v4l2m2m, "v4l2m2m"},
}};

template <class List, class Name>
std::string names_of(const List& list, Name name) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Joins with ", " and " or " before the last: {a, b, c} gives "a, b or c", a single entry
    // stands alone, an empty list gives "".
    if (i > 0) out += i + 1 == list.size() ? " or " : ", ";
    out += name(list[i]);
  }
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which it does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The hardware encoder of one family for a codec; null when it has none.
std::unique_ptr<VideoEncoderKind> hardware_encoder(EncoderChoice family, VideoCodec codec) {
  // cpu and auto_pick are no hardware family and fall through to null, as does a family without an
  // encoder for the codec.
  switch (family) {
    case EncoderChoice::vaapi:
      return make_vaapi(codec);
    case EncoderChoice::nvenc:
      return make_nvenc(codec);
    case EncoderChoice::qsv:
      return make_qsv(codec);
    case EncoderChoice::v4l2m2m:
      return make_v4l2m2m(codec);
    case EncoderChoice::cpu:
    case EncoderChoice::auto_pick:
      break;
  }
  return nullptr;
}

// Why `kind` can't be used here, or "".
std::string unusable(const std::string& ffmpeg_exe_path, const VideoEncoderKind& kind,
                     const EncodeSettings& settings, const std::atomic<bool>* running) {
  // Cheapest checks first: a missing device node or a refused size is reported without starting
  // FFmpeg, and check_size's exception becomes the reason text instead of leaving this function.
  if (std::string missing = kind.missing(); !missing.empty()) return missing;
  try {
    kind.check_size(settings.width, settings.height);
  } catch (const std::exception& e) {
    return e.what();
  }
  return probe_encoder(ffmpeg_exe_path, kind, settings, running);
}

}  // namespace

std::string FrameRate::text() const {
  // den 1 gives "30"; 37/10 stays "37/10".
  return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

double estimated_video_bytes(VideoCodec codec, int width, int height, int crf, long long frames) {
  // Bits per pixel of time-lapse stills at CRF 18; generated frames of the
  // codec benchmark come out at about half of these, camera frames with
  // leaves and noise at up to twice.
  double bits_per_pixel = 0.2;
  switch (codec) {
    case VideoCodec::h264:
      break;
    case VideoCodec::h265:
      bits_per_pixel = 0.08;
      break;
    case VideoCodec::av1:
      bits_per_pixel = 0.07;
      break;
    case VideoCodec::prores:
      // ProRes ignores crf: 3.5 bits per pixel and frame, so 1920 x 1080 for 300 frames is 3.5 *
      // 2073600 * 300 / 8, about 272 MB.
      return 3.5 * width * static_cast<double>(height) * static_cast<double>(frames) / 8.0;  // 422 HQ
  }
  // crf 24 gives exp2(-1) = 0.5 and crf 12 gives 2. H.264 at 1920 x 1080, crf 18, 300 frames: 0.2
  // * 2073600 * 300 / 8 = 15,552,000 bytes.
  const double scale = std::exp2((18 - crf) / 6.0);
  return bits_per_pixel * scale * width * static_cast<double>(height) * static_cast<double>(frames) / 8.0;
}

const CodecFacts& codec_facts(VideoCodec codec) {
  for (const auto& facts : kCodecs)
    if (facts.codec == codec) return facts;
  return kCodecs[0];
}

std::optional<VideoCodec> parse_codec(const std::string& name) {
  for (const auto& facts : kCodecs)
    if (name == facts.name) return facts.codec;
  return std::nullopt;
}

std::optional<EncoderChoice> parse_encoder_choice(const std::string& name) {
  for (const auto& c : kChoices)
    if (name == c.name) return c.choice;
  return std::nullopt;
}

const char* encoder_choice_name(EncoderChoice choice) {
  for (const auto& c : kChoices)
    if (c.choice == choice) return c.name;
  return "?";
}

std::string codec_names() {
  return names_of(kCodecs, [](const CodecFacts& f) { return f.name; });
}

std::string encoder_choice_names() {
  return names_of(kChoices, [](const ChoiceName& c) { return c.name; });
}

void check_output_name(VideoCodec codec, const std::string& output_path) {
  // The extension keeps its dot and is lowered, so "clip.MOV" yields ".mov" and matches ProRes.
  const std::string extension = lower(std::filesystem::path(output_path).extension().string());
  const CodecFacts& facts = codec_facts(codec);
  if (extension.empty() || extension == facts.extension) return;
  throw std::runtime_error(output_path + ": " + facts.label + " is written into a " + facts.extension +
                           " file, not " + extension);
}

VideoColour video_colour(int width, int height) {
  // Players take HD and larger for BT.709 and smaller frames for BT.601,
  // whatever the tags say, so the tags follow the same rule.
  if (width >= 1280 || height >= 720) return {"bt709", "bt709", "bt709"};
  return {"smpte170m", "smpte170m", "smpte170m"};
}

std::vector<std::string> colour_arguments(const EncodeSettings& s, const std::string& pix_fmt) {
  const VideoColour colour = video_colour(s.width, s.height);
  // "-vf" and the filter text must stay at indexes 0 and 1: encoders append filters to element 1,
  // and with_encoder inserts at index 2.
  return {"-vf",
          "scale=out_color_matrix=" + std::string(colour.matrix) + ":out_range=tv",
          "-pix_fmt",
          pix_fmt,
          "-colorspace",
          colour.matrix,
          "-color_primaries",
          colour.primaries,
          "-color_trc",
          colour.transfer,
          "-color_range",
          "tv"};
}

void check_even_size(const std::string& encoder, int width, int height, int min_side, int max_side) {
  // Both bounds are inclusive, and an odd side is refused even within them.
  if (width >= min_side && height >= min_side && width <= max_side && height <= max_side && width % 2 == 0 &&
      height % 2 == 0)
    return;
  throw std::runtime_error("frames of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels cannot be encoded: " + encoder + " takes even sides of " +
                           std::to_string(min_side) + " to " + std::to_string(max_side) + " pixels");
}

// H.265 uses FFmpeg's "hevc_" prefix, so family "qsv" gives hevc_qsv.
std::string HardwareH26x::name() const { return (codec_ == VideoCodec::h264 ? "h264_" : "hevc_") + family_; }

std::vector<std::string> with_encoder(std::vector<std::string> colour, const std::string& encoder,
                                      const std::vector<std::string>& options) {
  const std::vector<std::string> codec{"-c:v", encoder};
  // Options go in first and the codec pair in front of them at the same place, leaving "-vf filter
  // -c:v encoder options... -pix_fmt ...".
  colour.insert(colour.begin() + 2, options.begin(), options.end());
  colour.insert(colour.begin() + 2, codec.begin(), codec.end());
  return colour;
}

std::vector<std::string> HardwareH26x::with_encoder(std::vector<std::string> colour,
                                                    std::vector<std::string> options) const {
  colour = qc::with_encoder(std::move(colour), name(), options);
  // The hvc1 tag goes at the end, after the colour tags.
  if (codec_ == VideoCodec::h265) colour.insert(colour.end(), {"-tag:v", "hvc1"});
  return colour;
}

std::string missing_device(const std::string& device) {
  std::error_code ec;
  // With an error_code, exists does not throw; a path that cannot be checked counts as missing.
  return std::filesystem::exists(device, ec) ? "" : "no render device " + device;
}

void VideoEncoderKind::check_size(int width, int height) const {
  // Default range 2 to 4096 pixels a side; ProRes and SVT-AV1 replace it with their own.
  check_even_size(name(), width, height, 2, 4096);
}

std::unique_ptr<VideoEncoderKind> cpu_encoder(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return make_x264();
    case VideoCodec::h265:
      return make_x265();
    case VideoCodec::av1:
      return make_svt_av1();
    case VideoCodec::prores:
      return make_prores();
  }
  // Reached only for a value outside the enum.
  return make_x264();
}

std::string probe_encoder(const std::string& ffmpeg_exe_path, const VideoEncoderKind& kind,
                          const EncodeSettings& settings, const std::atomic<bool>* running) {
  // -nostdin because nothing is fed; loglevel error keeps the kept tail of standard error to error
  // lines.
  std::vector<std::string> argv{ffmpeg_exe_path, "-hide_banner", "-nostdin", "-loglevel", "error"};
  for (auto& a : kind.device_arguments()) argv.push_back(std::move(a));
  // The lavfi color source makes grey frames at the job's size and rate, of which one is encoded;
  // output to the null muxer discards it.
  argv.insert(argv.end(), {"-f", "lavfi", "-i",
                           "color=c=gray:s=" + std::to_string(settings.width) + "x" +
                               std::to_string(settings.height) + ":r=" + settings.rate.text(),
                           "-frames:v", "1"});
  for (auto& a : kind.output_arguments(settings)) argv.push_back(std::move(a));
  argv.insert(argv.end(), {"-f", "null", "-"});
  try {
    ChildProcess ffmpeg(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail);
    ffmpeg.watch_stop(running);
    ffmpeg.limit_stall(settings.probe_limit);
    const ChildExit exit = ffmpeg.wait();
    // Stop is checked before stall, so a job being stopped is not reported as a hanging engine.
    if (ffmpeg.ended_after_stop()) return "its test frame was stopped";
    if (ffmpeg.stalled())
      return "its test frame took longer than " + seconds_text(settings.probe_limit) + " and was ended";
    if (exit.success()) return {};
    const std::string said = ffmpeg.error_tail();
    return "its test frame failed: FFmpeg " + exit.describe() + (said.empty() ? "" : ": " + said);
  } catch (const std::exception& e) {
    return std::string("FFmpeg cannot be started: ") + e.what();
  }
}

std::unique_ptr<VideoEncoderKind> choose_encoder(const std::string& ffmpeg_exe_path, VideoCodec codec,
                                                 EncoderChoice choice, const EncodeSettings& settings,
                                                 const std::function<void(const std::string&)>& log,
                                                 const std::atomic<bool>* running) {
  const CodecFacts& facts = codec_facts(codec);
  // The CPU's encoder is not tested first: whatever stops it stops the job
  // at its first frame, with FFmpeg's own words.
  const auto use_cpu = [&] {
    std::unique_ptr<VideoEncoderKind> cpu = cpu_encoder(codec);
    cpu->check_size(settings.width, settings.height);
    return cpu;
  };
  // The CPU encoder gets no test; only its size check can throw here.
  if (choice == EncoderChoice::cpu) return use_cpu();
  if (choice != EncoderChoice::auto_pick) {
    std::unique_ptr<VideoEncoderKind> kind = hardware_encoder(choice, codec);
    // Null means the family has no encoder for this codec, as for AV1 and ProRes on every family.
    if (!kind)
      throw std::runtime_error(std::string("The ") + encoder_choice_name(choice) + " encoders do not write " +
                               facts.label);
    if (std::string why = unusable(ffmpeg_exe_path, *kind, settings, running); !why.empty())
      throw std::runtime_error("The " + kind->name() + " encoder cannot be used: " + why);
    return kind;
  }
  // Collects "name: why" for each failed family, joined by "; ", for the fallback log line.
  std::string tried;
  for (const EncoderChoice family :
       {EncoderChoice::vaapi, EncoderChoice::nvenc, EncoderChoice::qsv, EncoderChoice::v4l2m2m}) {
    std::unique_ptr<VideoEncoderKind> kind = hardware_encoder(family, codec);
    // Families without an encoder for the codec are skipped silently, so for AV1 tried stays empty
    // and encoder_cpu_none is logged.
    if (!kind) continue;
    const std::string why = unusable(ffmpeg_exe_path, *kind, settings, running);
    if (why.empty()) {
      log(Tf("encoder_hardware", kind->name()));
      return kind;
    }
    tried += (tried.empty() ? "" : "; ") + kind->name() + ": " + why;
  }
  // May still throw when the CPU encoder refuses the frame size.
  std::unique_ptr<VideoEncoderKind> cpu = use_cpu();
  log(tried.empty() ? Tf("encoder_cpu_none", cpu->name(), facts.label)
                    : Tf("encoder_cpu_fallback", cpu->name(), tried));
  return cpu;
}

}  // namespace qc
