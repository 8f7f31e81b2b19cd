#include "video/deflicker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace qc {
namespace {

constexpr double kSigmaFloor = 0.00001;

using LightnessHistogram = std::array<std::uint64_t, 256>;

// The L plane is 8-bit, so a histogram gives the exact mean and spread in one
// pass over the interleaved Lab data, without splitting or widening it.
LightnessHistogram histogram_of_lightness(const cv::Mat& lab) {
  // Four interleaved tables keep consecutive equal values from stalling on
  // the same counter.
  std::array<LightnessHistogram, 4> partial{};
  for (int y = 0; y < lab.rows; ++y) {
    const std::uint8_t* px = lab.ptr<std::uint8_t>(y);
    const int cols = lab.cols;
    int x = 0;
    for (; x + 4 <= cols; x += 4, px += 12) {
      ++partial[0][px[0]];
      ++partial[1][px[3]];
      ++partial[2][px[6]];
      ++partial[3][px[9]];
    }
    for (; x < cols; ++x, px += 3) ++partial[0][px[0]];
  }
  LightnessHistogram total{};
  for (const auto& part : partial)
    for (std::size_t v = 0; v < total.size(); ++v) total[v] += part[v];
  return total;
}

ProDeflicker::LightnessStats stats_of(const LightnessHistogram& histogram) {
  double count = 0.0;
  double sum = 0.0;
  for (std::size_t v = 0; v < histogram.size(); ++v) {
    count += static_cast<double>(histogram[v]);
    sum += static_cast<double>(histogram[v]) * static_cast<double>(v);
  }
  if (count == 0.0) return {0.0F, 0.0F};
  const double mean = sum / count;
  double squared_deviations = 0.0;
  for (std::size_t v = 0; v < histogram.size(); ++v) {
    const double d = static_cast<double>(v) - mean;
    squared_deviations += static_cast<double>(histogram[v]) * d * d;
  }
  return {static_cast<float>(mean), static_cast<float>(std::sqrt(squared_deviations / count))};
}

// Each 8-bit L maps to one output value, so the per-pixel float mapping is
// evaluated once per level; a and b pass through as identity.
cv::Mat lightness_lut(float mu, float ratio, float avg_mu) {
  cv::Mat lut(1, 256, CV_8UC3);
  auto* entry = lut.ptr<cv::Vec3b>(0);
  for (int v = 0; v < 256; ++v) {
    float mapped = (static_cast<float>(v) - mu) * ratio + avg_mu;
    mapped = std::clamp(mapped, 0.0F, 255.0F);
    const auto level = static_cast<std::uint8_t>(v);
    entry[v] = cv::Vec3b(static_cast<std::uint8_t>(mapped), level, level);
  }
  return lut;
}

}  // namespace

ProDeflicker::ProDeflicker(int window_size) : window_size(window_size) {
  if (window_size < 1) throw std::invalid_argument("deflicker window size must be at least 1");
}

cv::Mat ProDeflicker::process(const cv::Mat& rgb) {
  // cvtColor would also take 16-bit or float frames and give a Lab of another
  // scale; only 8-bit RGB has the 0..255 lightness this works on.
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "deflicker expects an 8-bit RGB frame");
  cv::Mat lab;
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);

  const LightnessStats measured = stats_of(histogram_of_lightness(lab));

  // Averages over the history as it will be once this frame's pair is in.
  const bool full = static_cast<int>(stats_history.size()) >= window_size;
  const std::size_t skipped = full ? 1 : 0;
  double mu_sum = measured.mu;
  double sigma_sum = measured.sigma;
  for (std::size_t k = skipped; k < stats_history.size(); ++k) {
    mu_sum += stats_history[k].mu;
    sigma_sum += stats_history[k].sigma;
  }
  const double pairs = static_cast<double>(stats_history.size() - skipped + 1);
  const auto avg_mu = static_cast<float>(mu_sum / pairs);
  auto avg_sigma = static_cast<float>(sigma_sum / pairs);

  float sigma = measured.sigma;
  if (sigma < kSigmaFloor) sigma = 1.0F;
  if (avg_sigma < kSigmaFloor) avg_sigma = 1.0F;
  const float ratio = avg_sigma / sigma;

  cv::LUT(lab, lightness_lut(measured.mu, ratio, avg_mu), lab);
  cv::Mat out;
  cv::cvtColor(lab, out, cv::COLOR_Lab2RGB);

  if (full) stats_history.pop_front();
  stats_history.push_back(measured);
  return out;
}

}  // namespace qc
