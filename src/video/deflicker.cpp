#include "video/deflicker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qc {
namespace {

constexpr double kSigmaFloor = 0.00001;

using LightnessHistogram = std::array<std::uint64_t, 256>;

// L is 8-bit, so its histogram gives the exact mean and spread without a
// widened copy of the plane.
void count_lightness(const cv::Mat& lab, LightnessHistogram& out) {
  // Four interleaved tables keep runs of equal values from stalling on one
  // counter.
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
  for (const auto& part : partial)
    for (std::size_t v = 0; v < out.size(); ++v) out[v] += part[v];
}

void map_lightness(cv::Mat& lab, const std::array<std::uint8_t, 256>& lut) {
  for (int y = 0; y < lab.rows; ++y) {
    std::uint8_t* px = lab.ptr<std::uint8_t>(y);
    for (int x = 0; x < lab.cols; ++x, px += 3) px[0] = lut[px[0]];
  }
}

// The frame is worked on in bands of rows small enough to stay in cache
// between the colour conversion and our own pass over the same rows, so that
// counting and mapping cost almost nothing next to the conversions.
class RowBands {
 public:
  explicit RowBands(const cv::Mat& frame) : rows(frame.rows) {
    constexpr int kBandBytes = 256 * 1024;
    const int row_bytes = std::max(1, frame.cols * 3);
    rows_per_band = std::max(1, kBandBytes / row_bytes);
    count = (rows + rows_per_band - 1) / rows_per_band;
  }
  int size() const { return count; }
  cv::Range rows_of(int band) const {
    return {band * rows_per_band, std::min(rows, (band + 1) * rows_per_band)};
  }

 private:
  int rows;
  int rows_per_band = 1;
  int count = 0;
};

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
// evaluated once per level.
std::array<std::uint8_t, 256> lightness_lut(float mu, float ratio, float avg_mu) {
  std::array<std::uint8_t, 256> lut{};
  for (int v = 0; v < 256; ++v) {
    float mapped = (static_cast<float>(v) - mu) * ratio + avg_mu;
    mapped = std::clamp(mapped, 0.0F, 255.0F);
    lut[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(mapped);
  }
  return lut;
}

// The frame in Lab, measured band by band as it is converted.
ProDeflicker::LightnessStats to_lab_measured(const cv::Mat& rgb, cv::Mat& lab) {
  // cvtColor would also take 16-bit or float frames and give a Lab of another
  // scale; only 8-bit RGB has the 0..255 lightness this works on.
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "deflicker expects an 8-bit RGB frame");
  CV_Assert(!rgb.empty());
  const RowBands bands(rgb);
  lab.create(rgb.size(), CV_8UC3);
  std::vector<LightnessHistogram> per_band(static_cast<std::size_t>(bands.size()), LightnessHistogram{});
  cv::parallel_for_(cv::Range(0, bands.size()), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      cv::Mat lab_rows = lab.rowRange(bands.rows_of(band));
      cv::cvtColor(rgb.rowRange(bands.rows_of(band)), lab_rows, cv::COLOR_RGB2Lab);
      count_lightness(lab_rows, per_band[static_cast<std::size_t>(band)]);
    }
  });
  LightnessHistogram histogram{};
  for (const auto& part : per_band)
    for (std::size_t v = 0; v < histogram.size(); ++v) histogram[v] += part[v];
  return stats_of(histogram);
}

// The frame's lightness mapped onto the averages of `pairs` measured pairs
// whose sums are given.
std::array<std::uint8_t, 256> mapping_onto(const ProDeflicker::LightnessStats& measured, double mu_sum,
                                           double sigma_sum, double pairs) {
  const auto avg_mu = static_cast<float>(mu_sum / pairs);
  auto avg_sigma = static_cast<float>(sigma_sum / pairs);
  float sigma = measured.sigma;
  if (sigma < kSigmaFloor) sigma = 1.0F;
  if (avg_sigma < kSigmaFloor) avg_sigma = 1.0F;
  const float ratio = avg_sigma / sigma;
  return lightness_lut(measured.mu, ratio, avg_mu);
}

// Maps `lab`'s lightness in place and returns the result in RGB.
cv::Mat mapped_to_rgb(cv::Mat& lab, const std::array<std::uint8_t, 256>& lut) {
  const RowBands bands(lab);
  cv::Mat out(lab.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, bands.size()), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      cv::Mat lab_rows = lab.rowRange(bands.rows_of(band));
      map_lightness(lab_rows, lut);
      cv::Mat out_rows = out.rowRange(bands.rows_of(band));
      cv::cvtColor(lab_rows, out_rows, cv::COLOR_Lab2RGB);
    }
  });
  return out;
}

}  // namespace

ProDeflicker::ProDeflicker(int frames, Smoothing mode)
    : window_size(frames),
      smoothing(mode),
      pending(mode == Smoothing::trailing ? 0 : static_cast<std::size_t>(std::max(frames - 1, 0) / 2)) {
  if (frames < 1) throw std::invalid_argument("deflicker window size must be at least 1");
}

ProDeflicker::Measured ProDeflicker::measure(const cv::Mat& rgb) {
  Measured m;
  m.stats = to_lab_measured(rgb, m.lab);
  return m;
}

cv::Mat ProDeflicker::render(Deferred& deferred) {
  if (!deferred.lut) return deferred.frame;
  return mapped_to_rgb(deferred.frame, *deferred.lut);
}

std::array<std::uint8_t, 256> ProDeflicker::trailing_mapping(const LightnessStats& measured) {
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
  const auto lut = mapping_onto(measured, mu_sum, sigma_sum, pairs);
  if (full) stats_history.pop_front();
  stats_history.push_back(measured);
  return lut;
}

cv::Mat ProDeflicker::process(const cv::Mat& rgb) {
  if (smoothing != Smoothing::trailing) throw std::logic_error("centred smoothing takes frames with push");
  Measured m = measure(rgb);
  // The history takes the pair only once the frame is mapped: a failure
  // leaves it as it was.
  const std::deque<LightnessStats> before = stats_history;
  Deferred deferred{std::move(m.lab), trailing_mapping(m.stats)};
  try {
    return render(deferred);
  } catch (...) {
    stats_history = before;
    throw;
  }
}

void ProDeflicker::push(const cv::Mat& rgb) {
  if (smoothing == Smoothing::trailing) {
    pending.push({}, {process(rgb), std::nullopt});
    return;
  }
  push_measured(measure(rgb));
}

void ProDeflicker::push_measured(Measured measured) {
  if (smoothing == Smoothing::trailing) {
    pending.push({}, {std::move(measured.lab), trailing_mapping(measured.stats)});
    return;
  }
  pending.push(measured.stats, {std::move(measured.lab), std::nullopt});
}

bool ProDeflicker::ready() const { return pending.ready(); }

std::size_t ProDeflicker::held() const { return pending.held(); }

ProDeflicker::Deferred ProDeflicker::take_deferred() {
  auto taken = pending.take();
  if (smoothing == Smoothing::trailing) return std::move(taken.frame);
  double mu_sum = 0.0;
  double sigma_sum = 0.0;
  for (const LightnessStats& s : taken.window) {
    mu_sum += s.mu;
    sigma_sum += s.sigma;
  }
  return {std::move(taken.frame.frame),
          mapping_onto(taken.own, mu_sum, sigma_sum, static_cast<double>(taken.window.size()))};
}

cv::Mat ProDeflicker::take() {
  Deferred deferred = take_deferred();
  return render(deferred);
}

}  // namespace qc
