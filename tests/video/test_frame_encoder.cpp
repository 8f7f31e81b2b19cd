/*
 * Tests FrameEncoder and video_colour against a real FFmpeg. The encoder takes RGB frames through
 * append_frame and finishes with close, and the results are checked with the probe helper and a
 * raw decode. command_line is checked as a plain argument list with no process started. The
 * failure tests kill the FFmpeg process, point it at a missing folder or use a missing binary,
 * then check that each error carries FFmpeg's own reason. An encoder left unclosed must still
 * leave a playable file.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/frame_encoder.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg_path;
using test::probe;
using test::TempDir;

// A frame in R, G, B order.
cv::Mat rgb_frame(int width, int height, int r, int g, int b) {
  // cv::Scalar fills channels in stored order, so r lands in channel 0. The decode check below
  // proves the encoder reads channel 0 as red.
  return cv::Mat(height, width, CV_8UC3, cv::Scalar(r, g, b));
}

TEST(FrameEncoder, EncodesH264Yuv420pAtTheFramesOwnSize) {
  TempDir dir;
  const std::string out = dir / "clip.mp4";
  {
    // The arguments are FFmpeg, the output, rate 25, quality 23 and the size 64x48, matching the
    // order command_line takes.
    FrameEncoder encoder(ffmpeg_path(), out, 25, 23, 64, 48);
    for (int i = 0; i < 30; ++i) encoder.append_frame(rgb_frame(64, 48, 230, 20, 20));
    // A frame of another size fails alone and leaves the stream usable.
    EXPECT_THROW(encoder.append_frame(rgb_frame(48, 64, 0, 0, 0)), std::runtime_error);
    // As a Mat, 48 rows by 64 columns is the right size, so only the four channels make this frame
    // fail.
    EXPECT_THROW(encoder.append_frame(cv::Mat(48, 64, CV_8UC4, cv::Scalar(0))), std::runtime_error);
    encoder.close();
    // Once closed, the encoder refuses further frames rather than writing to a finished stream.
    EXPECT_THROW(encoder.append_frame(rgb_frame(64, 48, 0, 0, 0)), std::runtime_error);
  }
  // The expected list follows the order in which the probe returns fields, not the order asked.
  // The count of 30 shows that the two rejected frames never reached the stream.
  EXPECT_EQ(probe(out, "v", "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", true),
            (std::vector<std::string>{"h264", "64", "48", "yuv420p", "25/1", "30"}));
  EXPECT_NE(probe(out, "", "format=format_name").at(0).find("mp4"), std::string::npos);

  // Channels arrive in R, G, B order: a red frame decodes red.
  const std::string raw = dir / "first.rgb";
  // Decoding the first frame to rgb24 undoes the yuv420p conversion, so the channel order can be
  // checked pixel by pixel.
  ASSERT_TRUE(test::succeeds({ffmpeg_path(), "-v", "error", "-i", out, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", raw}));
  const std::string pixels = test::read_file(raw);
  ASSERT_EQ(pixels.size(), 64u * 48u * 3u);
  // Byte offset 3*100 is pixel 100, which is row 1, column 36, well inside the frame. The loose
  // bounds allow for lossy coding of 230 and 20.
  const auto r = static_cast<unsigned char>(pixels[3 * 100]),
             b = static_cast<unsigned char>(pixels[3 * 100 + 2]);
  EXPECT_GT(r, 200);
  EXPECT_LT(b, 60);
}

TEST(FrameEncoder, CommandLineCarriesQualityThenPresetAndNoScaling) {
  const auto argv = FrameEncoder::command_line("ff", "/o/out.mp4", 30, 18, 1280, 958);
  const auto at = [&](const std::string& arg) {
    return std::find(argv.begin(), argv.end(), arg) - argv.begin();
  };
  // This makes sure the three entries after -crf exist before they are indexed.
  ASSERT_LT(at("-crf"), static_cast<long>(argv.size()) - 3);
  EXPECT_EQ(argv[at("-crf") + 1], "18");
  EXPECT_EQ(argv[at("-crf") + 2], "-preset");
  EXPECT_EQ(argv[at("-crf") + 3], "medium");
  // Always read as a file: a relative "06:30.mp4" is no protocol, "-x.mp4" no option.
  EXPECT_EQ(argv.back(), "file:/o/out.mp4");
  // A relative path is made absolute against the current directory before "file:" is prefixed.
  EXPECT_EQ(FrameEncoder::command_line("ff", "06:30.mp4", 30, 18, 2, 2).back(),
            "file:" + (std::filesystem::current_path() / "06:30.mp4").string());
  EXPECT_EQ(argv[at("-video_size") + 1], "1280x958");
  // at() returns argv.size() when an argument is missing.
  for (const char* absent : {"-s", "-f mp4"}) EXPECT_EQ(at(absent), static_cast<long>(argv.size()));
  // The one filter converts the colours and leaves the size alone.
  EXPECT_EQ(argv[at("-vf") + 1], "scale=out_color_matrix=bt709:out_range=tv");
  EXPECT_EQ(argv[at("-colorspace") + 1], "bt709");
  EXPECT_EQ(argv[at("-color_range") + 1], "tv");
}

TEST(VideoColour, Bt709FromHdUpBt601Below) {
  struct Case {
    int width;
    int height;
    std::string matrix;
  };
  // The cases show bt709 once either the width reaches 1280 or the height reaches 720. 1278x718 is
  // under both, so it gets smpte170m.
  for (const Case& c : std::vector<Case>{{1280, 720, "bt709"},
                                         {1280, 540, "bt709"},
                                         {960, 720, "bt709"},
                                         {3840, 2160, "bt709"},
                                         {1278, 718, "smpte170m"},
                                         {640, 480, "smpte170m"}}) {
    const VideoColour colour = video_colour(c.width, c.height);
    EXPECT_EQ(colour.matrix, c.matrix) << c.width << "x" << c.height;
    EXPECT_EQ(colour.primaries, c.matrix);
    EXPECT_EQ(colour.transfer, c.matrix);
  }
}

// Frames larger than a pipe's buffer, so that a write cannot vanish into the
// buffer of an FFmpeg that has already gone.
constexpr int kBigW = 320, kBigH = 240;

TEST(FrameEncoder, AFrameAfterFfmpegDiedFailsAloneAndTheProgramGoesOn) {
  TempDir dir;
  FrameEncoder encoder(ffmpeg_path(), dir / "killed.mp4", 25, 23, kBigW, kBigH);
  encoder.append_frame(rgb_frame(kBigW, kBigH, 1, 2, 3));
  // SIGKILL gives FFmpeg no chance to flush, and it leaves the pipe with no reader.
  ASSERT_EQ(::kill(encoder.ffmpeg_pid(), SIGKILL), 0);
  int failures = 0;
  for (int i = 0; i < 5; ++i) {
    try {
      encoder.append_frame(rgb_frame(kBigW, kBigH, 1, 2, 3));
    } catch (const std::runtime_error& e) {
      ++failures;
      EXPECT_NE(std::string(e.what()).find("Broken pipe"), std::string::npos) << e.what();
    }
  }
  // At most one of the five writes may still succeed.
  EXPECT_GE(failures, 4);  // the first may still fit in what FFmpeg had begun to read
  try {
    encoder.close();
    FAIL() << "close of a killed encoder should fail";
  } catch (const std::runtime_error& e) {
    // The reason for close names the killing signal, here 9 for SIGKILL.
    EXPECT_NE(std::string(e.what()).find("signal 9"), std::string::npos) << e.what();
  }
}

TEST(FrameEncoder, FailureReasonsSayWhatFfmpegSaid) {
  TempDir dir;
  // FFmpeg cannot open an output in a missing folder. The loop keeps writing, up to 20 frames,
  // until a write throws.
  FrameEncoder encoder(ffmpeg_path(), dir / "no_such_folder/out.mp4", 25, 23, kBigW, kBigH);
  std::string frame_failure;
  for (int i = 0; i < 20 && frame_failure.empty(); ++i) {
    try {
      encoder.append_frame(rgb_frame(kBigW, kBigH, 9, 9, 9));
    } catch (const std::runtime_error& e) {
      frame_failure = e.what();
    }
  }
  EXPECT_FALSE(frame_failure.empty());
  try {
    encoder.close();
    FAIL() << "close should report FFmpeg's failure";
  } catch (const std::runtime_error& e) {
    const std::string reason = e.what();
    EXPECT_NE(reason.find("exited with status"), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
  }
  // Neither the encoder nor FFmpeg creates the missing folder.
  EXPECT_FALSE(fs::exists(dir / "no_such_folder"));
}

TEST(FrameEncoder, AMissingFfmpegCannotBeOpened) {
  TempDir dir;
  try {
    // The constructor itself throws when the binary is absent, with the system's reason in its
    // message.
    FrameEncoder encoder(dir / "ffmpeg", dir / "out.mp4", 25, 23, 64, 48);
    FAIL() << "a missing FFmpeg should fail the opening";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

// A job that fails midway drops its stream unclosed: FFmpeg still finishes
// the frames it got into a playable file.
TEST(FrameEncoder, AnUnclosedStreamLeavesAPlayableFile) {
  TempDir dir;
  const std::string out = dir / "dropped.mp4";
  {
    FrameEncoder encoder(ffmpeg_path(), out, 10, 30, 32, 32);
    for (int i = 0; i < 5; ++i) encoder.append_frame(rgb_frame(32, 32, 0, 0, 255));
  }
  // Leaving the block destroyed the encoder without close, and all five frames still decode.
  EXPECT_EQ(probe(out, "v", "stream=nb_read_frames", true), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace qc
