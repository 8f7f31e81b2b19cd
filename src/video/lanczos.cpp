#include "video/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/core/hal/intrin.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qc {
namespace {

constexpr double lobes = 3.0;
// Weights are fixed point with this many fractional bits: 16-bit weights let
// the vertical pass multiply-add eight samples per SIMD instruction, and
// 14 bits keep the rounding error of a sum well under half a grey level.
constexpr int weight_bits = 14;
constexpr int weight_one = 1 << weight_bits;
constexpr int rounding = 1 << (weight_bits - 1);

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return std::abs(x) < lobes ? sinc(x) * sinc(x / lobes) : 0.0; }

// For every output index along one axis: the first source index and the
// weights of the source samples from there on.
struct AxisWeights {
  int stride = 0;  // weights stored per output index
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int16_t> weights;

  const int16_t* of(int i) const { return weights.data() + static_cast<std::size_t>(i) * stride; }
};

AxisWeights make_axis_weights(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Stretching the kernel on a reduction is what makes it a low-pass filter
  // at the output's sampling rate rather than the input's.
  const double filter_scale = std::max(scale, 1.0);
  const double support = lobes * filter_scale;
  AxisWeights axis;
  axis.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(static_cast<std::size_t>(out_size) * axis.stride, 0);
  std::vector<double> exact(axis.stride);
  for (int i = 0; i < out_size; ++i) {
    // Pixel centres sit at half-integer coordinates on both grids.
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    const int hi = std::min(in_size, static_cast<int>(std::floor(center + support + 0.5)));
    const int n = std::min(hi - lo, axis.stride);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
      exact[k] = lanczos((lo + k + 0.5 - center) / filter_scale);
      sum += exact[k];
    }
    // Quantise, then put the rounding residue on the largest weight so that
    // the weights sum to exactly one: a flat area stays exactly flat.
    int16_t* w = axis.weights.data() + static_cast<std::size_t>(i) * axis.stride;
    int total = 0;
    int largest = 0;
    for (int k = 0; k < n; ++k) {
      w[k] = static_cast<int16_t>(std::lround(exact[k] / sum * weight_one));
      total += w[k];
      if (std::abs(w[k]) > std::abs(w[largest])) largest = k;
    }
    w[largest] = static_cast<int16_t>(w[largest] + weight_one - total);
    // Drop zero weights at both ends (a kernel centred on a sample has zeros
    // at every other integer).
    int skip = 0;
    while (skip < n - 1 && w[skip] == 0) ++skip;
    int count = n - skip;
    while (count > 1 && w[skip + count - 1] == 0) --count;
    std::copy(w + skip, w + skip + count, w);
    std::fill(w + count, w + axis.stride, int16_t{0});
    axis.first[i] = lo + skip;
    axis.count[i] = count;
  }
  return axis;
}

unsigned char to_pixel(int sum) { return static_cast<unsigned char>(std::clamp(sum >> weight_bits, 0, 255)); }

// One output row as the weighted sum of whole source rows: contiguous memory
// on every tap, so it vectorises over the row.
void blend_rows(const cv::Mat& src, const AxisWeights& axis, int y, unsigned char* out) {
  const int first = axis.first[y];
  const int n = axis.count[y];
  const int16_t* w = axis.of(y);
  const int length = src.cols * 3;
  int x = 0;
#if CV_SIMD128
  for (; x + 16 <= length; x += 16) {
    cv::v_int32x4 acc0 = cv::v_setall_s32(rounding), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int k = 0; k < n; k += 2) {
      // Interleave two rows so that one multiply-add applies a pair of
      // weights; an odd last tap pairs its row with itself and a zero weight.
      const int k1 = std::min(k + 1, n - 1);
      const int16_t w1 = k + 1 < n ? w[k + 1] : int16_t{0};
      const cv::v_int16x8 pair = cv::v_reinterpret_as_s16(cv::v_setall_u32(
          static_cast<uint16_t>(w[k]) | (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16)));
      const cv::v_uint8x16 a = cv::v_load(src.ptr(first + k) + x);
      const cv::v_uint8x16 b = cv::v_load(src.ptr(first + k1) + x);
      cv::v_uint8x16 ab_lo, ab_hi;
      cv::v_zip(a, b, ab_lo, ab_hi);
      cv::v_uint16x8 p0, p1, p2, p3;
      cv::v_expand(ab_lo, p0, p1);
      cv::v_expand(ab_hi, p2, p3);
      acc0 += cv::v_dotprod(cv::v_reinterpret_as_s16(p0), pair);
      acc1 += cv::v_dotprod(cv::v_reinterpret_as_s16(p1), pair);
      acc2 += cv::v_dotprod(cv::v_reinterpret_as_s16(p2), pair);
      acc3 += cv::v_dotprod(cv::v_reinterpret_as_s16(p3), pair);
    }
    const cv::v_int16x8 lo = cv::v_pack(acc0 >> weight_bits, acc1 >> weight_bits);
    const cv::v_int16x8 hi = cv::v_pack(acc2 >> weight_bits, acc3 >> weight_bits);
    cv::v_store(out + x, cv::v_pack_u(lo, hi));
  }
#endif
  for (; x < length; ++x) {
    int sum = rounding;
    for (int k = 0; k < n; ++k) sum += w[k] * src.ptr(first + k)[x];
    out[x] = to_pixel(sum);
  }
}

#if CV_SIMD128
// Two weights side by side in every 32-bit lane, the layout v_dotprod wants.
cv::v_int16x8 weight_pair(const int16_t* w) {
  return cv::v_reinterpret_as_s16(cv::v_setall_u32(
      static_cast<uint16_t>(w[0]) | (static_cast<uint32_t>(static_cast<uint16_t>(w[1])) << 16)));
}

// Channels of pixels k and k + 1 (at the start of `px`) paired up as
// R R G G B B, widened to 16 bits; the last two lanes hold spare bytes.
cv::v_int16x8 channel_pairs(const cv::v_uint8x16& px) {
  cv::v_uint8x16 pairs, unused;
  cv::v_zip(px, cv::v_rotate_right<3>(px), pairs, unused);
  return cv::v_reinterpret_as_s16(cv::v_expand_low(pairs));
}
#endif

// One output row as weighted sums of neighbouring pixels of one source row.
void blend_columns(const unsigned char* in, int in_width, const AxisWeights& axis, int out_width,
                   unsigned char* out) {
  [[maybe_unused]] const unsigned char* const in_end = in + in_width * 3;
  for (int x = 0; x < out_width; ++x, out += 3) {
    const int16_t* w = axis.of(x);
    const unsigned char* p = in + axis.first[x] * 3;
    const int n = axis.count[x];
    int k = 0;
    int r = rounding, g = rounding, b = rounding;
#if CV_SIMD128
    // Four taps per step, as two pairs of pixels against pairs of weights;
    // the lanes end up holding R, G, B and a spare sum. The 16-byte load must
    // stay inside the row, so the last pixels of a row go the scalar way.
    cv::v_int32x4 acc = cv::v_setzero_s32();
    for (; k + 4 <= n && p + 16 <= in_end; k += 4, p += 12) {
      const cv::v_uint8x16 px = cv::v_load(p);
      acc += cv::v_dotprod(channel_pairs(px), weight_pair(w + k));
      acc += cv::v_dotprod(channel_pairs(cv::v_rotate_right<6>(px)), weight_pair(w + k + 2));
    }
    int lanes[4];
    cv::v_store(lanes, acc);
    r += lanes[0];
    g += lanes[1];
    b += lanes[2];
#endif
    for (; k < n; ++k, p += 3) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
    }
    out[0] = to_pixel(r);
    out[1] = to_pixel(g);
    out[2] = to_pixel(b);
  }
}

cv::Mat resize_vertically(const cv::Mat& src, int height) {
  const AxisWeights axis = make_axis_weights(src.rows, height);
  cv::Mat dst(height, src.cols, CV_8UC3);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) blend_rows(src, axis, y, dst.ptr(y));
  });
  return dst;
}

cv::Mat resize_horizontally(const cv::Mat& src, int width) {
  const AxisWeights axis = make_axis_weights(src.cols, width);
  cv::Mat dst(src.rows, width, CV_8UC3);
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) blend_columns(src.ptr(y), src.cols, axis, width, dst.ptr(y));
  });
  return dst;
}

// Both axes, the vertical pass first, one row at a time: each row of the
// vertical pass is resampled along x while it is still in cache, so the
// image between the passes is never held (the same sums as the two passes
// one after the other).
cv::Mat resize_rows_then_columns(const cv::Mat& src, int width, int height) {
  const AxisWeights rows = make_axis_weights(src.rows, height);
  const AxisWeights columns = make_axis_weights(src.cols, width);
  cv::Mat dst(height, width, CV_8UC3);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
    cv::AutoBuffer<unsigned char> row(static_cast<std::size_t>(src.cols) * 3);
    for (int y = range.start; y < range.end; ++y) {
      blend_rows(src, rows, y, row.data());
      blend_columns(row.data(), src.cols, columns, width, dst.ptr(y));
    }
  });
  return dst;
}

// Taps per output sample along an axis.
double taps(int in_size, int out_size) {
  return 2.0 * lobes * std::max(1.0, static_cast<double>(in_size) / out_size);
}

}  // namespace

cv::Mat lanczos_resize(const cv::Mat& rgb, int width, int height) {
  if (rgb.empty() || rgb.type() != CV_8UC3)
    throw std::runtime_error("Lanczos resize needs a non-empty 8-bit three-channel image");
  if (width < 1 || height < 1)
    throw std::runtime_error("invalid target size " + std::to_string(width) + "x" + std::to_string(height));
  const bool same_width = width == rgb.cols;
  const bool same_height = height == rgb.rows;
  if (same_width && same_height) return rgb.clone();
  if (same_width) return resize_vertically(rgb, height);
  if (same_height) return resize_horizontally(rgb, width);
  // Either order gives the same filter; take the one with less work. A tap
  // of the horizontal pass costs more than one of the vertical pass.
  constexpr double horizontal_cost = 2.0;
  const double vertical_first = static_cast<double>(height) * rgb.cols * taps(rgb.rows, height) +
                                horizontal_cost * height * width * taps(rgb.cols, width);
  const double horizontal_first = horizontal_cost * rgb.rows * width * taps(rgb.cols, width) +
                                  static_cast<double>(height) * width * taps(rgb.rows, height);
  if (vertical_first <= horizontal_first) return resize_rows_then_columns(rgb, width, height);
  return resize_vertically(resize_horizontally(rgb, width), height);
}

}  // namespace qc
