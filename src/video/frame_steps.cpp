#include "video/frame_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/image_loader.h"

namespace qc {
namespace {

cv::Mat reduced(const cv::Mat& rgb) {
  const double scale = std::min(1.0, 128.0 / std::max(1, rgb.cols));
  cv::Mat small;
  cv::resize(rgb, small, cv::Size(), scale, scale, cv::INTER_AREA);
  // A deep frame is compared on the 8-bit scale of the threshold.
  if (small.depth() == CV_16U) small.convertTo(small, CV_8U, 1.0 / 257.0);
  return small;
}

// sRGB levels to linear light and back.
const std::array<float, 256>& to_linear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[static_cast<std::size_t>(i)] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

// Linear light back to sRGB levels through a table fine enough that every
// level is met: 16384 steps, a fifth of the darkest level's width.
constexpr int kBackSteps = 16384;
unsigned char to_srgb(float linear) {
  static const std::vector<unsigned char> table = [] {
    std::vector<unsigned char> t(kBackSteps + 1);
    for (int i = 0; i <= kBackSteps; ++i) {
      const double l = static_cast<double>(i) / kBackSteps;
      const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[static_cast<std::size_t>(i)] = static_cast<unsigned char>(std::lround(c * 255));
    }
    return t;
  }();
  const float clamped = std::clamp(linear, 0.0f, 1.0f);
  return table[static_cast<std::size_t>(std::lround(clamped * kBackSteps))];
}

// sum += sign * linear(frame)
void accumulate(cv::Mat& sum, const cv::Mat& frame, float sign) {
  const auto& lin = to_linear();
  for (int y = 0; y < frame.rows; ++y) {
    const unsigned char* in = frame.ptr<unsigned char>(y);
    float* out = sum.ptr<float>(y);
    for (int x = 0; x < frame.cols * 3; ++x) out[x] += sign * lin[in[x]];
  }
}

}  // namespace

bool RepeatFilter::repeats(const cv::Mat& rgb) {
  cv::Mat small = reduced(rgb);
  const bool same = !last_.empty() && last_.size() == small.size() && [&] {
    cv::Mat a, b, blocks;
    small.convertTo(a, CV_32F);
    last_.convertTo(b, CV_32F);
    // Signed, so that noise cancels within a block; a block that straddles
    // where a thing was and where it is still holds one of the two.
    cv::blur(a - b, blocks, cv::Size(std::min(4, a.cols), std::min(4, a.rows)), cv::Point(-1, -1),
             cv::BORDER_REFLECT);
    return cv::norm(blocks, cv::NORM_INF) < kSameBelow;
  }();
  if (!same) last_ = std::move(small);
  return same;
}

FrameBlender::FrameBlender(int n) : n_(n) {}

std::optional<cv::Mat> FrameBlender::add(const cv::Mat& rgb) {
  if (sum_.empty() || sum_.size() != rgb.size()) {
    sum_ = cv::Mat::zeros(rgb.size(), CV_32FC3);
    window_.clear();
  }
  accumulate(sum_, rgb, 1.0f);
  window_.push_back(rgb.clone());
  if (static_cast<int>(window_.size()) > n_) {
    accumulate(sum_, window_.front(), -1.0f);
    window_.pop_front();
  }
  if (static_cast<int>(window_.size()) < n_) return std::nullopt;
  cv::Mat out(rgb.size(), CV_8UC3);
  const float inv = 1.0f / static_cast<float>(n_);
  for (int y = 0; y < out.rows; ++y) {
    const float* in = sum_.ptr<float>(y);
    unsigned char* o = out.ptr<unsigned char>(y);
    for (int x = 0; x < out.cols * 3; ++x) o[x] = to_srgb(in[x] * inv);
  }
  return out;
}

}  // namespace qc

namespace qc {

cv::Mat read_logo(const std::string& png_path) {
  std::ifstream in(png_path, std::ios::binary);
  char magic[8] = {};
  if (!in.read(magic, sizeof magic) || std::string(magic, sizeof magic) != "\x89PNG\r\n\x1a\n")
    throw std::runtime_error(png_path + ": the logo is not a PNG image");
  // The size the file declares, checked before anything is decoded: a few
  // hundred bytes can declare gigabytes of pixels.
  try {
    read_image_size(png_path);
  } catch (const std::exception& e) {
    throw std::runtime_error(png_path + ": the logo " + e.what());
  }
  cv::Mat logo = cv::imread(png_path, cv::IMREAD_UNCHANGED);
  if (logo.empty() || logo.channels() == 2) throw std::runtime_error(png_path + ": the logo cannot be read");
  if (logo.depth() == CV_16U) logo.convertTo(logo, CV_8U, 1.0 / 257.0);
  if (logo.depth() != CV_8U) throw std::runtime_error(png_path + ": the logo cannot be read");
  if (logo.channels() == 1) cv::cvtColor(logo, logo, cv::COLOR_GRAY2BGRA);
  if (logo.channels() == 3) cv::cvtColor(logo, logo, cv::COLOR_BGR2BGRA);
  return logo;
}

LogoStep::LogoStep(const cv::Mat& logo, const std::string& png_path, LogoCorner corner, int size_percent,
                   cv::Size frame_size) {
  const int width = std::max(1, frame_size.width * size_percent / 100);
  const int height =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(logo.rows) * width / logo.cols)));
  // The width is at most the frame's; only the height can be too much.
  if (height > frame_size.height)
    throw std::runtime_error(
        png_path + ": the logo at " + std::to_string(size_percent) + " % of the frame's width is " +
        std::to_string(width) + " x " + std::to_string(height) + " pixels, taller than the " +
        std::to_string(frame_size.width) + " x " + std::to_string(frame_size.height) + " frame");
  // A logo too large for the usual margin goes closer to the edges (a
  // logo the frame's width lies on them).
  const int margin = std::min(
      {frame_size.width * 2 / 100, (frame_size.width - width) / 2, (frame_size.height - height) / 2});
  cv::Mat scaled;
  cv::resize(logo, scaled, cv::Size(width, height), 0, 0,
             width < logo.cols ? cv::INTER_AREA : cv::INTER_CUBIC);
  cv::Mat channels[4];
  cv::split(scaled, channels);
  std::vector<cv::Mat> rgb{channels[2], channels[1], channels[0]};
  cv::merge(rgb, colour_);
  colour_.convertTo(colour_, CV_32FC3);
  channels[3].convertTo(alpha_, CV_32FC1, 1.0 / 255);
  const bool right = corner == LogoCorner::br || corner == LogoCorner::tr;
  const bool bottom = corner == LogoCorner::br || corner == LogoCorner::bl;
  area_ = cv::Rect(right ? frame_size.width - margin - width : margin,
                   bottom ? frame_size.height - margin - height : margin, width, height);
}

void LogoStep::draw(cv::Mat& rgb) const {
  cv::Mat region = rgb(area_);
  for (int y = 0; y < area_.height; ++y) {
    unsigned char* px = region.ptr<unsigned char>(y);
    const float* c = colour_.ptr<float>(y);
    const float* a = alpha_.ptr<float>(y);
    for (int x = 0; x < area_.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        const float v = px[3 * x + k] + a[x] * (c[3 * x + k] - px[3 * x + k]);
        px[3 * x + k] = static_cast<unsigned char>(std::lround(v));
      }
    }
  }
}

}  // namespace qc
