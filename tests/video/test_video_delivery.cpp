// The video a user asks for, through the whole job with the real FFmpeg: a
// chosen length or speed-up, each codec in its container, the encoder choice
// with its one-frame test, and the music fitted to the video.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bomb_images.h"
#include "job_harness.h"
#include "support/ffmpeg.h"
#include "support/process.h"
#include "textured_frames.h"
#include "video/frame_steps.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"
#include "video/output/video_length.h"
#include "video/synthesis_report.h"

namespace qc::test {
namespace {

namespace fs = std::filesystem;

double duration_of(const std::string& file, const std::string& select = "") {
  const auto lines =
      select.empty() ? probe(file, "", "format=duration") : probe(file, select, "stream=duration");
  return lines.empty() ? -1 : std::stod(lines.front());
}

// Mean level in dB of the last half second of the sound track.
double tail_level_db(const std::string& file) {
  const ProcessResult r = run_process({ffmpeg_path(), "-hide_banner", "-nostats", "-sseof", "-0.5", "-i",
                                       file, "-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-"});
  const auto at = r.err.find("mean_volume: ");
  return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 13));
}

class DeliveryTest : public JobTest {
 protected:
  // `count` images of 64 x 64 in grey levels that climb, in one folder.
  std::string images(int count, const std::string& name = "imgs") {
    const std::string src = folder(name);
    for (int i = 0; i < count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "/%03d.png", i);
      write_grey_image(src + file, 10 + i * 200 / std::max(1, count), 64, 64);
    }
    job.state.vid_source_folders.append(src);
    return src;
  }
  void output(const std::string& name) { job.settings.vid_save_path.set(dir / name); }
  void adjust(std::function<void(SynthesisRequest&)> f) { job.adjust_request = std::move(f); }
  std::string log_with(const std::string& part) const {
    for (const auto& e : job.events)
      if (e.rfind("log ", 0) == 0 && e.find(part) != std::string::npos) return e;
    return {};
  }
};

TEST(VideoLength, DurationTexts) {
  const std::vector<std::pair<std::string, double>> good = {{"30s", 30},       {"2m", 120}, {"1:30", 90},
                                                            {"1:02:03", 3723}, {"90", 90},  {"1.5m", 90},
                                                            {"2.5s", 2.5},     {"1h", 3600}};
  for (const auto& [text, seconds] : good) EXPECT_EQ(parse_duration(text), seconds) << text;
  for (const char* bad : {"", "s", "1:60", "1.5:30", "1:2:3:4", "-5s", "10x", "1::3", "1m30"})
    EXPECT_FALSE(parse_duration(bad)) << bad;
}

// Frames too many for 60 fps are dropped evenly, too few for 1 fps held
// evenly; every planned frame is spent, and the rate makes the length.
TEST(VideoLength, DropsAndHoldsEvenly) {
  struct Case {
    long long kept;
    double seconds;
    LengthPlan::Fit fit;
    long long video_frames;
  };
  for (const Case c : {Case{12, 10, LengthPlan::Fit::exact, 12}, Case{30, 0.25, LengthPlan::Fit::dropped, 15},
                       Case{3, 10, LengthPlan::Fit::held, 10}, Case{7, 2.5, LengthPlan::Fit::exact, 7},
                       Case{1, 0.1, LengthPlan::Fit::exact, 1}}) {
    SCOPED_TRACE(std::to_string(c.kept) + " in " + std::to_string(c.seconds));
    const LengthPlan plan = plan_length(c.kept, c.seconds);
    EXPECT_EQ(plan.fit, c.fit);
    EXPECT_EQ(plan.video_frames, c.video_frames);
    EXPECT_NEAR(plan.seconds(), c.seconds, 1e-9);
    EXPECT_GE(plan.rate.value(), 1.0);
    EXPECT_LE(plan.rate.value(), 60.0);
    long long total = 0;
    int least = 1 << 30, most = 0;
    for (long long k = 0; k < c.kept; ++k) {
      total += plan.copies(k);
      least = std::min(least, plan.copies(k));
      most = std::max(most, plan.copies(k));
    }
    EXPECT_EQ(total, c.video_frames);
    EXPECT_LE(most - least, 1);  // evenly: no frame held twice as long as its neighbour
  }
  // Frames past the plan (none expected) go in once.
  EXPECT_EQ(plan_length(3, 10).copies(5), 1);
}

TEST_F(DeliveryTest, LengthIsMetByRateDropOrHold) {
  struct Case {
    int images;
    std::string length;
    double seconds;
    std::string says;
  };
  for (const Case& c : {Case{12, "10s", 10.0, "Length 10.0 s: 12 frames at 1.2 fps"},
                        Case{30, "0.25s", 0.25, "Length 0.2 s: 30 frames dropped evenly to 15 at 60.0 fps"},
                        Case{3, "10s", 10.0, "Length 10.0 s: 3 frames held to 10 at 1.0 fps"}}) {
    SCOPED_TRACE(c.length);
    JobHarness& h = job;
    h.events.clear();
    h.results.clear();
    const std::string name = "len" + std::to_string(c.images);
    fs::remove_all(dir / name);
    images(c.images, name);
    h.state.vid_source_folders.clear();
    h.state.vid_source_folders.append(dir / name);
    output(name + ".mp4");
    const double seconds = *parse_duration(c.length);
    adjust([seconds](SynthesisRequest& r) { r.length_seconds = seconds; });
    h.run_and_drain();
    ASSERT_EQ(h.result().outcome, SynthesisResult::Outcome::completed) << h.result().failure;
    EXPECT_NEAR(duration_of(dir / (name + ".mp4"), "v"), c.seconds, 0.05);
    EXPECT_EQ(log_with("Length "), "log " + c.says);
    EXPECT_NE(synthesis_summary(h.result()).find(c.says), std::string::npos);
  }
}

TEST_F(DeliveryTest, SpeedupFromCaptureTimesOrAClearErrorBeforeAnyWork) {
  const std::string src = images(7);
  // An hour of real time, ten minutes apart; 360x makes it 10 s.
  for (int i = 0; i < 7; ++i) {
    char file[32], when[32];
    std::snprintf(file, sizeof file, "/%03d.png", i);
    std::snprintf(when, sizeof when, "2026:06:01 %02d:%02d:00", 8 + i / 6, i % 6 * 10);
    set_capture_time(src + file, when);
  }
  output("fast.mp4");
  adjust([](SynthesisRequest& r) { r.speedup = 360; });
  job.run_and_drain();
  ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
  EXPECT_NEAR(duration_of(dir / "fast.mp4", "v"), 10.0, 0.05);

  // Without capture times, or with one for all, the length cannot be known:
  // the job fails before its encoder starts and the older video stays.
  const auto before = read_file(dir / "fast.mp4");
  for (const auto& [name, when, failure] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"plain", "", "Cannot speed up 60.0x: 0 of the 3 frames have a capture time"},
           {"burst", "2026:06:01 08:00:00",
            "Cannot speed up 60.0x: the 3 frames with a capture time were all taken at the same moment, so "
            "they span no real time"}}) {
    JobHarness again;
    again.settings.vid_save_path.set(dir / "fast.mp4");
    const std::string plain = folder(name);
    for (int i = 0; i < 3; ++i) {
      write_grey_image(plain + "/" + std::to_string(i) + ".png", 100, 64, 64);
      if (!when.empty()) set_capture_time(plain + "/" + std::to_string(i) + ".png", when);
    }
    again.state.vid_source_folders.append(plain);
    again.adjust_request = [](SynthesisRequest& r) { r.speedup = 60; };
    again.run_and_drain();
    EXPECT_EQ(again.result().outcome, SynthesisResult::Outcome::failed);
    EXPECT_EQ(again.result().failure, failure);
    EXPECT_EQ(read_file(dir / "fast.mp4"), before);
  }

  // A length with every frame outside the window: no frame, as without one.
  JobHarness none;
  none.settings.vid_save_path.set(dir / "fast.mp4");
  none.state.vid_source_folders.append(src);
  none.adjust_request = [](SynthesisRequest& r) {
    r.length_seconds = 10;
    r.window_asked = true;
    r.window = FilterWindow{{20, 0, 0}, {21, 0, 0}};
  };
  none.run_and_drain();
  EXPECT_EQ(none.result().outcome, SynthesisResult::Outcome::no_frames) << none.result().failure;
  EXPECT_EQ(read_file(dir / "fast.mp4"), before);
}

TEST_F(DeliveryTest, EachCodecInItsContainerWithItsTags) {
  images(6);
  struct Case {
    VideoCodec codec;
    std::string file;
    std::vector<std::string> stream;  // codec_name, codec_tag_string, pix_fmt
    std::string format;
  };
  for (const Case& c : {Case{VideoCodec::h264, "a.mp4", {"h264", "avc1", "yuv420p"}, "mp4"},
                        Case{VideoCodec::h265, "b.mp4", {"hevc", "hvc1", "yuv420p"}, "mp4"},
                        Case{VideoCodec::av1, "c.mp4", {"av1", "av01", "yuv420p"}, "mp4"},
                        Case{VideoCodec::prores, "d.mov", {"prores", "apch", "yuv422p10le"}, "mov"}}) {
    SCOPED_TRACE(c.file);
    job.results.clear();
    output(c.file);
    adjust([codec = c.codec](SynthesisRequest& r) { r.codec = codec; });
    job.run_and_drain();
    ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
    EXPECT_EQ(probe(dir / c.file, "v", "stream=codec_name,codec_tag_string,pix_fmt,nb_read_frames", true),
              (std::vector<std::string>{c.stream[0], c.stream[1], c.stream[2], "6"}));
    EXPECT_EQ(probe(dir / c.file, "v", "stream=color_range,color_space,color_transfer,color_primaries"),
              (std::vector<std::string>{"tv", "smpte170m", "smpte170m", "smpte170m"}));
    EXPECT_NE(probe(dir / c.file, "", "format=format_name").at(0).find(c.format), std::string::npos);
  }
  // A name that is not the codec's container is refused before any work,
  // and the file there is left alone.
  job.results.clear();
  job.events.clear();
  write_file(dir / "e.mov", "older");
  output("e.mov");
  adjust([](SynthesisRequest& r) { r.codec = VideoCodec::h265; });
  job.run_and_drain();
  EXPECT_EQ(job.result().failure, dir / "e.mov" + ": H.265 is written into a .mp4 file, not .mov");
  EXPECT_EQ(read_file(dir / "e.mov"), "older");
  EXPECT_EQ(job.events_starting("log Scanning").size(), 0u);
}

TEST_F(DeliveryTest, AutoFallsBackToTheCpuAndAFailingHardwareEncoderKeepsTheOldVideo) {
  images(4);
  output("auto.mp4");
  adjust([](SynthesisRequest& r) { r.encoder = EncoderChoice::auto_pick; });
  job.run_and_drain();
  ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
  // No GPU here: each hardware encoder is tried and said why it failed.
  const std::string line = log_with("Encoder: ");
  EXPECT_EQ(line.rfind("log Encoder: libx264 on the CPU (no hardware encoder: h264_vaapi: ", 0), 0u) << line;
  EXPECT_NE(line.find("h264_nvenc: its test frame failed: FFmpeg exited with status"), std::string::npos)
      << line;
  EXPECT_EQ(probe(dir / "auto.mp4", "v", "stream=codec_name"), std::vector<std::string>{"h264"});

  // ProRes has no hardware encoder: auto says so.
  job.results.clear();
  output("auto.mov");
  adjust([](SynthesisRequest& r) {
    r.encoder = EncoderChoice::auto_pick;
    r.codec = VideoCodec::prores;
  });
  job.run_and_drain();
  EXPECT_NE(log_with("Encoder: prores_ks on the CPU (no hardware encoder writes ProRes 422 HQ)"), "");

  // An encoder asked for by name that fails its test fails the job before
  // any frame; the video at the output path stays as it was.
  const auto before = read_file(dir / "auto.mp4");
  struct Case {
    EncoderChoice choice;
    VideoCodec codec;
    std::string failure;
  };
  for (const Case& c : {Case{EncoderChoice::nvenc, VideoCodec::h264,
                             "The h264_nvenc encoder cannot be used: its test frame failed"},
                        Case{EncoderChoice::vaapi, VideoCodec::h265,
                             "The hevc_vaapi encoder cannot be used: no render device"},
                        Case{EncoderChoice::qsv, VideoCodec::av1, "The qsv encoders do not write AV1"}}) {
    SCOPED_TRACE(c.failure);
    job.results.clear();
    output("auto.mp4");
    adjust([c](SynthesisRequest& r) {
      r.encoder = c.choice;
      r.codec = c.codec;
    });
    job.run_and_drain();
    EXPECT_EQ(job.result().outcome, SynthesisResult::Outcome::failed);
    EXPECT_EQ(job.result().failure.rfind(c.failure, 0), 0u) << job.result().failure;
    EXPECT_EQ(read_file(dir / "auto.mp4"), before);
  }
}

// A graphics engine that passes its one-frame test and gives up after a few
// frames of the video (a driver reset): the video is encoded again on the
// CPU, from the first frame, with a line saying which failed and why; the
// older video stays as it was until the new one is whole.
TEST_F(DeliveryTest, AHardwareEncoderThatFailsMidVideoFailsOverToTheCpu) {
  images(20);  // 12 KiB a frame: the fake engine gives up after about three
  const std::string bin = folder("bin");
  const std::string cpu_broken = dir / "cpu_broken";
  const std::string nvenc_short = dir / "nvenc_short";
  const std::string nvenc_hangs = dir / "nvenc_hangs";
  // FFmpeg as it is, except that h264_nvenc passes its test and then fails
  // after taking some frames, leaving a file of nothing (or, while
  // `nvenc_short` exists, takes every frame and ends well with a video of
  // 10; while `nvenc_hangs` exists, takes nothing and never ends); and
  // libx264 fails too while `cpu_broken` exists.
  write_file(bin + "/ffmpeg",
             "#!/bin/bash\n"
             "out=\"${@: -1}\"\n"
             "case \" $* \" in\n"
             "  *\" lavfi \"*\" h264_nvenc \"*) exit 0;;\n"
             "  *\" h264_nvenc \"*)\n"
             "    if [ -e " +
                 nvenc_short + " ]; then cat >/dev/null; exec " + ffmpeg_path() +
                 " -v error -y -f lavfi -i testsrc=size=64x64:rate=10 -frames:v 10 -c:v libx264 -f mp4 "
                 "\"${out#file:}\"; fi\n"
                 "    [ -e " +
                 nvenc_hangs +
                 " ] && exec sleep 600\n"
                 "    head -c 40000 >/dev/null; echo partial > \"${out#file:}\"\n"
                 "    echo 'h264_nvenc: device lost' >&2; exit 1;;\n"
                 "  *\" libx264 \"*) [ -e " +
                 cpu_broken +
                 " ] && { echo 'x264 broken' >&2; exit 1; };;\n"
                 "esac\n"
                 "exec " +
                 ffmpeg_path() + " \"$@\"\n");
  fs::permissions(bin + "/ffmpeg", fs::perms::owner_all);
  const std::string saved_path = getenv("PATH");
  struct Case {
    const char* what;
    std::string nvenc_file;  // made before the run: how nvenc fails
    bool cpu_works;
    std::string why;
  };
  const std::string died =
      "FFmpeg no longer accepts frames (Broken pipe): it exited with status 1 (FFmpeg: h264_nvenc: device "
      "lost)";
  for (const Case& c :
       {Case{"the CPU takes over", "", true, died}, Case{"the CPU fails too", "", false, died},
        Case{"a short video, the CPU takes over", nvenc_short, true,
             "FFmpeg ended without error, but its video holds 10 of the 20 frames written; " +
                 dir / "nvenc.mp4" + " was left as it was"},
        Case{"a hang, the CPU takes over", nvenc_hangs, true,
             "FFmpeg took no frame for 0.5 s and was ended"}}) {
    SCOPED_TRACE(c.what);
    const bool cpu_works = c.cpu_works;
    job.results.clear();
    job.events.clear();
    write_file(dir / "nvenc.mp4", "an older video");
    fs::remove(cpu_broken);
    fs::remove(nvenc_short);
    fs::remove(nvenc_hangs);
    if (!cpu_works) write_file(cpu_broken, "");
    if (!c.nvenc_file.empty()) write_file(c.nvenc_file, "");
    output("nvenc.mp4");
    adjust([hangs = c.nvenc_file == nvenc_hangs](SynthesisRequest& r) {
      r.encoder = EncoderChoice::nvenc;
      if (hangs) r.encoder_stall_limit = std::chrono::milliseconds(500);
    });
    setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    job.run_and_drain();
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(log_with("failed during the video"),
              "log Encoder: h264_nvenc failed during the video (" + c.why +
                  "); encoding again from the first frame with libx264 on the CPU");
    if (cpu_works) {
      ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
      EXPECT_EQ(job.result().frames_written, 20);
      EXPECT_EQ(decoded_frame_count(dir / "nvenc.mp4"), 20);
      EXPECT_EQ(job.events_starting("log Operation done! Synthesized 20 frames").size(), 1u);
    } else {
      EXPECT_EQ(job.result().outcome, SynthesisResult::Outcome::failed);
      EXPECT_NE(job.result().failure.find("x264 broken"), std::string::npos) << job.result().failure;
      EXPECT_EQ(read_file(dir / "nvenc.mp4"), "an older video");
    }
    // Neither encoder's parts are left behind.
    EXPECT_FALSE(fs::exists(dir / ".nvenc.mp4.parts"));
  }
}

// The one-frame test runs the encoder for real: a device that is no GPU
// fails it with FFmpeg's own words.
TEST(EncoderProbe, FailsOnADeviceThatIsNoGpuAndPassesOnTheCpu) {
  TempDir dir;
  write_file(dir / "renderD128", "");
  const EncodeSettings settings{64, 64, {10, 1}, 18};
  const auto vaapi = make_vaapi(VideoCodec::h264, dir / "renderD128");
  ASSERT_TRUE(vaapi);
  EXPECT_EQ(vaapi->missing(), "");
  const std::string why = probe_encoder(ffmpeg_path(), *vaapi, settings);
  EXPECT_EQ(why.rfind("its test frame failed: FFmpeg exited with status", 0), 0u) << why;
  EXPECT_GT(why.size(), 60u) << why;  // FFmpeg said why
  for (const VideoCodec codec : {VideoCodec::h264, VideoCodec::h265, VideoCodec::av1, VideoCodec::prores})
    EXPECT_EQ(probe_encoder(ffmpeg_path(), *cpu_encoder(codec), settings), "") << codec_facts(codec).name;
  // A driver that hangs in the test frame is ended at the probe's limit.
  write_file(dir / "ffmpeg", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  EncodeSettings short_limit = settings;
  short_limit.probe_limit = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_encoder(dir / "ffmpeg", *vaapi, short_limit),
            "its test frame took longer than 0.5 s and was ended");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DeliveryTest, MusicFitsTheVideo) {
  images(50);  // 5.0 s at 10 fps
  make_tone(dir / "short.wav", 3);
  make_tone(dir / "long.wav", 8);
  struct Case {
    MusicFit fit;
    std::string music;
    std::string note;
    bool quiet_end;
  };
  for (const Case& c :
       {Case{MusicFit::loop, "short.wav", "Music 3.0 s looped to 5.0 s", false},
        Case{MusicFit::fade, "short.wav", "Music 3.0 s looped to 5.0 s with a 2.0 s fade", true},
        Case{MusicFit::cut, "short.wav", "Music 3.0 s, silent to 5.0 s", true},
        Case{MusicFit::fade, "long.wav", "Music cut from 8.0 s with a 2.0 s fade", true},
        Case{MusicFit::cut, "long.wav", "Music cut from 8.0 s", false}}) {
    SCOPED_TRACE(c.note);
    job.results.clear();
    output("m.mp4");
    job.settings.vid_audio_path.set(dir / c.music);
    adjust([fit = c.fit](SynthesisRequest& r) { r.music_fit = fit; });
    job.run_and_drain();
    ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
    EXPECT_EQ(job.result().music_note, c.note);
    EXPECT_NE(synthesis_summary(job.result()).find(c.note), std::string::npos);
    EXPECT_NEAR(duration_of(dir / "m.mp4", "a"), 5.0, 0.1);
    EXPECT_NEAR(duration_of(dir / "m.mp4", "v"), 5.0, 0.01);
    const double level = tail_level_db(dir / "m.mp4");
    if (c.quiet_end) {
      EXPECT_LT(level, -35) << "the last half second is " << level << " dB";
    } else {
      EXPECT_GT(level, -25) << "the last half second is " << level << " dB";
    }
  }
}

TEST(MusicFit, LoopsWithCrossfadesAndFallsBackToPlainLoopingForTinyClips) {
  const MusicFitPlan loop = plan_music_fit(MusicFit::loop, 3.0, 10.0);
  EXPECT_EQ(loop.repeats, 5);  // 4 x 3 s overlapping by 0.75 s last 9.75 s
  EXPECT_GE(loop.repeats * loop.music_seconds - (loop.repeats - 1) * loop.crossfade, 10.0);
  EXPECT_EQ(music_filter(plan_music_fit(MusicFit::cut, 8, 5)), "[1:a:0]apad,atrim=end=5.000[a]");
  const MusicFitPlan tiny = plan_music_fit(MusicFit::fade, 0.1, 600);
  EXPECT_TRUE(tiny.stream_loop);
  EXPECT_EQ(music_filter(tiny), "[1:a:0]apad,atrim=end=600.000,afade=t=out:st=598.000:d=2.000[a]");
}

// A white dot that moves 8 pixels a frame, blended over 4 frames: a streak
// of 4 dots, each a quarter of the light (level 137 in sRGB, not 64).
TEST(FrameBlender, MovingDotBecomesAStreakOfNPositions) {
  FrameBlender blender(4);
  const auto dot_at = [](int x) {
    cv::Mat f(16, 64, CV_8UC3, cv::Scalar::all(0));
    f.at<cv::Vec3b>(8, x) = cv::Vec3b(255, 255, 255);
    return f;
  };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(blender.add(dot_at(i * 8)));
  for (int i = 3; i < 6; ++i) {
    const std::optional<cv::Mat> out = blender.add(dot_at(i * 8));
    ASSERT_TRUE(out);
    std::vector<int> lit;
    for (int x = 0; x < 64; ++x) {
      const int level = out->at<cv::Vec3b>(8, x)[0];
      if (level > 0) {
        lit.push_back(x);
        EXPECT_EQ(level, 137) << x;
      }
    }
    EXPECT_EQ(lit, (std::vector<int>{(i - 3) * 8, (i - 2) * 8, (i - 1) * 8, i * 8}));
    EXPECT_EQ(cv::countNonZero(out->reshape(1)), 4 * 3);
  }
}

// A small thing that moved makes a new picture however large the frame; the
// same picture sent again at another JPEG quality is a repeat.
TEST(RepeatFilter, SmallMotionIsNewAndJpegNoiseIsNot) {
  const auto grey_with_box = [](cv::Size frame, cv::Rect box) {
    cv::Mat img(frame, CV_8UC3, cv::Scalar::all(102));
    cv::rectangle(img, box, cv::Scalar::all(204), cv::FILLED);
    return img;
  };
  const auto as_jpeg = [](const cv::Mat& rgb, int quality) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", rgb, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
  };
  cv::Mat scene = textured_scene(640, 480, 7);
  cv::Mat tinted;
  cv::multiply(scene, cv::Scalar(1.0, 0.6, 0.3), tinted);
  struct Case {
    const char* what;
    cv::Mat first, second;
    bool repeats;
  };
  const cv::Size hd(1920, 1080), sd(320, 240);
  for (const Case& c : {
           Case{"a car 100 x 60 moved 300 px on 1920 x 1080", grey_with_box(hd, {100, 800, 100, 60}),
                grey_with_box(hd, {400, 800, 100, 60}), false},
           Case{"an 8 x 8 dot moved 16 px on 320 x 240", grey_with_box(sd, {100, 100, 8, 8}),
                grey_with_box(sd, {116, 100, 8, 8}), false},
           Case{"the same car again", grey_with_box(hd, {100, 800, 100, 60}),
                grey_with_box(hd, {100, 800, 100, 60}), true},
           Case{"a textured view at JPEG quality 100 then 70", as_jpeg(scene, 100), as_jpeg(scene, 70), true},
           Case{"a coloured view at JPEG quality 70 then 95", as_jpeg(tinted, 70), as_jpeg(tinted, 95), true},
           Case{"a small view at JPEG quality 70 then 100", as_jpeg(scene(cv::Rect(0, 0, 64, 48)), 70),
                as_jpeg(scene(cv::Rect(0, 0, 64, 48)), 100), true},
       }) {
    RepeatFilter filter;
    EXPECT_FALSE(filter.repeats(c.first)) << c.what;
    EXPECT_EQ(filter.repeats(c.second), c.repeats) << c.what;
  }
}

TEST_F(DeliveryTest, RepeatsAreDroppedAndCountedAndBlendingShortensTheVideo) {
  const std::string src = folder("cam");
  // 0 1 1 1 2 2 3: the camera sent pictures 1 and 2 again (as JPEG, with
  // their own compression noise).
  const std::vector<int> pictures{0, 1, 1, 1, 2, 2, 3};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    cv::Mat img(64, 64, CV_8UC3, cv::Scalar::all(40 + pictures[i] * 40));
    cv::circle(img, {16 + pictures[i] * 8, 32}, 6, cv::Scalar(255, 255, 255), -1);
    cv::imwrite(src + "/" + std::to_string(i) + ".jpg", img, {cv::IMWRITE_JPEG_QUALITY, 70 + int(i)});
  }
  job.state.vid_source_folders.append(src);
  output("norepeat.mp4");
  adjust([](SynthesisRequest& r) { r.drop_duplicates = true; });
  job.run_and_drain();
  ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
  EXPECT_EQ(job.result().images_repeated, 3);
  EXPECT_EQ(decoded_frame_count(dir / "norepeat.mp4"), 4);
  EXPECT_NE(synthesis_summary(job.result()).find("Dropped as repeats: 3"), std::string::npos);

  // A length is met by the 4 frames kept, not the 7 images: the repeats are
  // found before the rate is chosen (7 would give 6 s).
  job.results.clear();
  output("norepeat10.mp4");
  adjust([](SynthesisRequest& r) {
    r.drop_duplicates = true;
    r.length_seconds = 10;
  });
  job.run_and_drain();
  ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
  EXPECT_EQ(job.result().images_repeated, 3);
  EXPECT_NEAR(duration_of(dir / "norepeat10.mp4", "v"), 10.0, 0.05);
  EXPECT_EQ(log_with("Length "), "log Length 10.0 s: 4 frames held to 10 at 1.0 fps");

  // Blending 3 of the 7 frames gives 5; more than there are fails first.
  for (const auto& [n, frames] : std::vector<std::pair<int, int>>{{3, 5}, {8, -1}}) {
    job.results.clear();
    output("blend" + std::to_string(n) + ".mp4");
    adjust([n = n](SynthesisRequest& r) { r.blend = n; });
    job.run_and_drain();
    if (frames < 0) {
      EXPECT_EQ(job.result().failure, "Blending 8 frames needs at least 8 frames; 7 are kept");
      EXPECT_FALSE(fs::exists(dir / "blend8.mp4"));
    } else {
      EXPECT_EQ(decoded_frame_count(dir / "blend3.mp4"), frames);
    }
  }
}

// Images of 16 bits a channel make a 10-bit video where the codec has 10
// bits: a ramp over the whole range keeps far more than 256 levels. H.264
// stays 8-bit, and a step that works in 8 bits (the logo) leaves the frames
// 8-bit in a 10-bit video.
TEST_F(DeliveryTest, SixteenBitPngMakesTenBitVideo) {
  const std::string src = folder("deep");
  const int width = 1920, height = 160;
  cv::Mat ramp(height, width, CV_16UC3);
  for (int x = 0; x < width; ++x) ramp.col(x).setTo(cv::Scalar::all(x * 65535 / (width - 1)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cv::imwrite(src + "/" + std::to_string(i) + ".png", ramp));
  job.state.vid_source_folders.append(src);
  ASSERT_TRUE(cv::imwrite(dir / "logo.png", cv::Mat(8, 8, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
  // The grey levels along the middle row of the first frame: how many
  // distinct ones, and how far they stray (RMS, on FFmpeg's 16-bit scale)
  // from the straight ramp that fits them best, away from its ends.
  struct Row {
    std::size_t distinct = 0;
    double off_ramp = 0;
  };
  const auto middle_row = [&](const std::string& video) {
    const std::string raw = dir / "row.gray16";
    EXPECT_TRUE(succeeds({ffmpeg_path(), "-v", "error", "-y", "-i", video, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "gray16le", raw}));
    const std::string px = read_file(raw);
    Row out;
    if (px.size() != static_cast<std::size_t>(width) * height * 2) return out;
    std::vector<double> row;
    for (int x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(height / 2) * width + x) * 2;
      row.push_back(static_cast<unsigned char>(px[at]) | static_cast<unsigned char>(px[at + 1]) << 8);
    }
    out.distinct = std::set<double>(row.begin(), row.end()).size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (int x = 200; x < width - 200; ++x) {
      sx += x, sy += row[x], sxx += double(x) * x, sxy += x * row[x], n += 1;
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy - b * sx) / n;
    double e = 0;
    for (int x = 200; x < width - 200; ++x) e += std::pow(row[x] - a - b * x, 2);
    out.off_ramp = std::sqrt(e / n);
    return out;
  };
  struct Case {
    VideoCodec codec;
    bool logo;
    std::string pix_fmt;
    std::string says;  // the log line on the depth, if any
  };
  const std::string deep = "log 10-bit video: every image is a 16-bit PNG";
  for (const Case& c :
       {Case{VideoCodec::h265, false, "yuv420p10le", deep}, Case{VideoCodec::av1, false, "yuv420p10le", deep},
        Case{VideoCodec::h264, false, "yuv420p", ""},
        Case{
            VideoCodec::h265, true, "yuv420p10le",
            deep +
                ", but the stabilizer, deflicker, blend, time stamp or logo work on the frames in 8 bits"}}) {
    SCOPED_TRACE(std::string(codec_facts(c.codec).name) + (c.logo ? " with a logo" : ""));
    job.results.clear();
    job.events.clear();
    output("deep.mp4");
    adjust([&c, logo = dir / "logo.png"](SynthesisRequest& r) {
      r.codec = c.codec;
      if (c.logo) {
        r.logo_path = logo;
        r.logo_size = 2;
      }
    });
    job.run_and_drain();
    ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
    EXPECT_EQ(probe(dir / "deep.mp4", "v", "stream=pix_fmt"), std::vector<std::string>{c.pix_fmt});
    EXPECT_EQ(log_with("10-bit video"), c.says);
    const Row row = middle_row(dir / "deep.mp4");
    if (c.pix_fmt == "yuv420p") {
      EXPECT_LE(row.distinct, 256u);
    } else if (c.says == deep) {
      // About 880 of a 10-bit ramp's levels, each where it belongs (10-bit
      // steps are 64 apart on this scale).
      EXPECT_GT(row.distinct, 600u);
      EXPECT_LT(row.off_ramp, 45);
    } else {
      // Frames that passed in 8 bits: the encode smears their steps into
      // levels between them, but they stay steps of 256.
      EXPECT_GT(row.off_ramp, 55);
    }
  }
}

TEST_F(DeliveryTest, LogoInItsCornerWithItsAlphaOrAClearErrorBeforeAnyFrame) {
  const std::string src = folder("dark");
  for (int i = 0; i < 3; ++i) write_grey_image(src + "/" + std::to_string(i) + ".png", 0, 128, 96);
  job.state.vid_source_folders.append(src);
  // A red logo at half alpha, 32 pixels wide on a 128-pixel frame.
  cv::Mat logo(20, 20, CV_8UC4, cv::Scalar(0, 0, 255, 128));
  ASSERT_TRUE(cv::imwrite(dir / "logo.png", logo));
  // The same with 16 bits a channel.
  ASSERT_TRUE(cv::imwrite(dir / "logo16.png", cv::Mat(20, 20, CV_16UC4, cv::Scalar(0, 0, 65535, 32896))));
  for (const auto& [corner, x, y, file] : std::vector<std::tuple<LogoCorner, int, int, std::string>>{
           {LogoCorner::br, 128 - 2 - 16, 96 - 2 - 16, "logo.png"},
           {LogoCorner::tl, 2 + 16, 2 + 16, "logo.png"},
           {LogoCorner::tr, 128 - 2 - 16, 2 + 16, "logo16.png"}}) {
    SCOPED_TRACE(file);
    job.results.clear();
    output("logo.mp4");
    adjust([corner = corner, path = dir / file](SynthesisRequest& r) {
      r.logo_path = path;
      r.logo_at = corner;
      r.logo_size = 25;
    });
    job.run_and_drain();
    ASSERT_EQ(job.result().outcome, SynthesisResult::Outcome::completed) << job.result().failure;
    const std::string raw = dir / "frame.rgb";
    ASSERT_TRUE(succeeds({ffmpeg_path(), "-v", "error", "-y", "-i", dir / "logo.mp4", "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", raw}));
    const std::string px = read_file(raw);
    ASSERT_EQ(px.size(), 128u * 96u * 3u);
    const auto at = [&](int px_x, int px_y, int k) {
      return static_cast<unsigned char>(px[static_cast<std::size_t>((px_y * 128 + px_x) * 3 + k)]);
    };
    EXPECT_NEAR(at(x, y, 0), 128, 14);  // half of the red over black
    EXPECT_LT(at(x, y, 2), 30);
    EXPECT_LT(at(128 - x, 96 - y, 0), 20);  // the opposite corner stays black
  }
  // Refused before any frame: a file that is no PNG, a logo larger than the
  // frame.
  cv::imwrite(dir / "photo.jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
  fs::rename(dir / "photo.jpg", dir / "photo.png");
  write_png_bomb(dir / "bomb.png", 30000, 30000);
  for (const auto& [file, size, reason] : std::vector<std::tuple<std::string, int, std::string>>{
           {"photo.png", 10, "photo.png: the logo is not a PNG image"},
           {"bomb.png", 10,
            "bomb.png: the logo declares 30000 x 30000 pixels, more than the 70 megapixels an image may "
            "have"},
           {"logo.png", 100,
            "logo.png: the logo at 100 % of the frame's width is 128 x 128 pixels, taller than the 128 x "
            "96 frame"}}) {
    job.results.clear();
    output("refused.mp4");
    adjust([path = dir / file, size = size](SynthesisRequest& r) {
      r.logo_path = path;
      r.logo_size = size;
    });
    job.events.clear();
    job.run_and_drain();
    EXPECT_EQ(job.result().failure, dir / reason);
    EXPECT_FALSE(fs::exists(dir / "refused.mp4"));
    // A file that is no logo fails before the scan; whether one fits is
    // known once the frame's size is.
    EXPECT_EQ(job.events_starting("log Scanning").size(), size == 100 ? 1u : 0u);
  }
  // A logo too large for the margin goes closer to the edges: one of the
  // frame's width lies on them.
  const cv::Mat wide(10, 40, CV_8UC4, cv::Scalar::all(255));
  for (const auto& [size, corner, area] :
       std::vector<std::tuple<int, LogoCorner, cv::Rect>>{{100, LogoCorner::br, {0, 64, 128, 32}},
                                                          {100, LogoCorner::tl, {0, 0, 128, 32}},
                                                          {98, LogoCorner::tr, {128 - 1 - 125, 1, 125, 31}},
                                                          {50, LogoCorner::bl, {2, 96 - 2 - 16, 64, 16}}})
    EXPECT_EQ(LogoStep(wide, "wide.png", corner, size, {128, 96}).area(), area) << size;
}

}  // namespace
}  // namespace qc::test
