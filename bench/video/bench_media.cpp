// Figures for the media unit:
//  - frames piped through FrameEncoder against FFmpeg encoding the same raw
//    frames from a file with the same options (the pipe's cost);
//  - reading the capture time of a photo against decoding that photo (what
//    the filter adds to each image of a job).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/capture_time.h"
#include "video/child_process.h"
#include "video/frame_encoder.h"

namespace fs = std::filesystem;
using qc::ChildProcess;
using qc::FrameEncoder;

namespace {

// Times two pairs of work and prints each pair's ratio: the same 60 generated frames encoded
// through FrameEncoder's pipe and by an FFmpeg child process reading them as a raw file, with one
// command line that differs only in its input; and reading a photo's capture time against decoding
// that photo. Every figure is the median of three timed calls from median_ms. The constants are
// shared by both encodings, so only where the frames come from differs.
constexpr int kW = 640, kH = 360, kFrames = 60, kFps = 30, kCrf = 23;

// Median wall time of `runs` calls, in milliseconds.
double median_ms(int runs, const std::function<void()>& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Sorting then taking index size/2 gives the middle value for odd counts; with three runs that
  // is index 1.
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::vector<cv::Mat> moving_frames() {
  std::vector<cv::Mat> frames;
  cv::RNG rng(7);
  cv::Mat base(kH, kW, CV_8UC3);
  // UNIFORM fills from the half-open range, so pixels lie in 0..254.
  rng.fill(base, cv::RNG::UNIFORM, 0, 255);
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat f;
    // cv::add saturates: at i = 59 the third channel gains 177, so many of its pixels clip at 255.
    cv::add(base, cv::Scalar(i, 2 * i, 3 * i), f);
    frames.push_back(f);
  }
  return frames;
}

void print_ratio(const char* own, double own_ms, const char* peer, double peer_ms) {
  std::printf("%-40s %9.2f ms   %-40s %9.2f ms   ratio %.3g\n", own, own_ms, peer, peer_ms, own_ms / peer_ms);
}

}  // namespace

int main() {
  const qc::test::TempDir scratch;
  const fs::path dir = scratch.path();

  const auto frames = moving_frames();
  const std::string raw = (dir / "frames.rgb").string();
  {
    // The scope closes the file, flushing it before FFmpeg reads it; each frame is written as
    // total()*3 bytes back to back, which assumes continuous CV_8UC3 data.
    std::ofstream out(raw, std::ios::binary);
    for (const auto& f : frames)
      out.write(reinterpret_cast<const char*>(f.data), static_cast<long>(f.total() * 3));
  }
  const std::string piped = (dir / "piped.mp4").string();
  const double pipe_ms = median_ms(3, [&] {
    FrameEncoder encoder(qc::test::ffmpeg_path(), piped, kFps, kCrf, kW, kH);
    for (const auto& f : frames) encoder.append_frame(f);
    encoder.close();
  });
  auto argv = FrameEncoder::command_line(qc::test::ffmpeg_path(), (dir / "from_file.mp4").string(), kFps,
                                         kCrf, kW, kH);
  *std::find(argv.begin(), argv.end(), "pipe:0") = raw;
  const double file_ms = median_ms(3, [&] {
    ChildProcess ffmpeg(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail);
    if (!ffmpeg.wait().success()) std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.error_tail().c_str());
  });
  std::printf("%d frames of %dx%d, libx264 medium, CRF %d (median of 3)\n", kFrames, kW, kH, kCrf);
  print_ratio("FrameEncoder (frames through a pipe)", pipe_ms, "ffmpeg reading the raw file", file_ms);

  const std::string photo = (dir / "photo.jpg").string();
  cv::Mat big(3000, 4000, CV_8UC3);
  cv::randu(big, 0, 255);
  cv::imwrite(photo, big);
  {
    // Gives the photo a DateTimeOriginal tag so get_exif_time has a capture time to find.
    auto image = Exiv2::ImageFactory::open(photo);
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Quorvel";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 12:34:56";
    image->setExifData(exif);
    image->writeMetadata();
  }
  constexpr int kReads = 200;
  // One read is too short to time alone, so each timed call does 200 and the median is divided
  // back to one read.
  const double exif_ms = median_ms(3,
                                   [&] {
                                     for (int i = 0; i < kReads; ++i) (void)qc::get_exif_time(photo);
                                   }) /
                         kReads;
  const double decode_ms = median_ms(3, [&] { (void)cv::imread(photo, cv::IMREAD_COLOR); });
  std::printf("\none 12 MP JPEG with EXIF\n");
  print_ratio("get_exif_time", exif_ms, "cv::imread of the same file", decode_ms);
  return 0;
}
