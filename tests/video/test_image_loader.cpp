// The loader against real files: written by OpenCV, by libpng and libjpeg
// directly (layouts OpenCV cannot write), tagged by exiv2, then cut or broken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "video/bomb_images.h"
#include "video/image_loader.h"
#include "video/lanczos.h"

// jpeglib.h uses FILE and size_t without declaring them.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace qc {
namespace {

using ::testing::HasSubstr;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

cv::Mat noise_bgr(int width, int height, int seed) {
  cv::Mat m(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

cv::Mat to_rgb(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The reason given by a call that should fail, or "(succeeded)".
template <class Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(succeeded)";
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  test::TempDir dir_;
};

// A PNG of any colour type and depth, one sample value per entry of
// `samples` (row-major, channel-interleaved), written with libpng.
struct PngLayout {
  const char* name;
  int color_type;
  int bit_depth;
  bool interlaced;
};

int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // palette index
  }
}

const std::vector<png_color> test_palette = {{250, 0, 0},     {0, 200, 0}, {10, 20, 230}, {128, 64, 32},
                                             {255, 255, 255}, {0, 0, 0},   {90, 90, 200}, {33, 177, 5}};

void write_png(const std::string& path, const PngLayout& layout, int width, int height,
               const std::vector<int>& samples) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, test_palette.data(),
                 std::min(static_cast<int>(test_palette.size()), 1 << layout.bit_depth));
    // Transparency on the palette must be dropped too, not blended.
    png_byte alpha[] = {0, 128, 255, 7};
    png_set_tRNS(png, info, alpha, 4, nullptr);
  }
  png_write_info(png, info);
  if (layout.bit_depth < 8) png_set_packing(png);
  const int channels = channels_of(layout.color_type);
  const int bytes = layout.bit_depth == 16 ? 2 : 1;
  std::vector<png_byte> row(static_cast<std::size_t>(width) * channels * bytes);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int i = 0; i < width * channels; ++i) {
        const int v = samples[static_cast<std::size_t>(y) * width * channels + i];
        if (bytes == 2) {
          row[2 * i] = static_cast<png_byte>(v >> 8);
          row[2 * i + 1] = static_cast<png_byte>(v & 0xFF);
        } else {
          row[i] = static_cast<png_byte>(v);
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST_F(ImageLoaderTest, PngOfEveryLayoutBecomesRgb8AsStored) {
  const PngLayout layouts[] = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
      {"grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
      {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
      {"palette 8 with tRNS", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"palette 2 with tRNS", PNG_COLOR_TYPE_PALETTE, 2, false},
      {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
      {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {"rgba 16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
  };
  const int width = 13, height = 7;
  for (const PngLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const int channels = channels_of(layout.color_type);
    const int max_sample = layout.color_type == PNG_COLOR_TYPE_PALETTE
                               ? std::min<int>(test_palette.size(), 1 << layout.bit_depth) - 1
                               : (1 << layout.bit_depth) - 1;
    std::vector<int> samples(static_cast<std::size_t>(width) * height * channels);
    cv::RNG rng(layout.bit_depth * 31 + layout.color_type);
    for (int& s : samples) s = rng.uniform(0, max_sample + 1);
    // Fully transparent pixels keep their colour.
    if (channels == 2 || channels == 4)
      for (std::size_t i = channels - 1; i < samples.size(); i += channels) samples[i] = 0;
    const std::string file = path("layout.png");
    write_png(file, layout, width, height, samples);

    cv::Mat expected(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int* s = &samples[(static_cast<std::size_t>(y) * width + x) * channels];
        auto* out = expected.ptr<cv::Vec3b>(y) + x;
        if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
          const png_color& c = test_palette[s[0]];
          *out = {c.red, c.green, c.blue};
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          const int v = s[channels >= 3 ? c : 0];
          (*out)[c] = static_cast<uchar>(std::lround(v * 255.0 / max_sample));
        }
      }
    }
    const cv::Mat loaded = load_rgb_image(file);
    EXPECT_TRUE(same_pixels(loaded, expected))
        << "max difference " << cv::norm(loaded, expected, cv::NORM_INF);
    const ImageSize size = read_image_size(file);
    EXPECT_EQ(size.width, width);
    EXPECT_EQ(size.height, height);
  }
}

TEST_F(ImageLoaderTest, OpenCvWrittenFilesLoadInRgbOrder) {
  const cv::Mat bgr = noise_bgr(37, 23, 1);
  ASSERT_TRUE(cv::imwrite(path("noise.png"), bgr));
  EXPECT_TRUE(same_pixels(load_rgb_image(path("noise.png")), to_rgb(bgr)));

  // A flat colour survives JPEG closely enough to show the channel order.
  const cv::Mat solid(24, 40, CV_8UC3, cv::Scalar(90, 40, 200));  // B, G, R
  ASSERT_TRUE(cv::imwrite(path("solid.jpg"), solid, {cv::IMWRITE_JPEG_QUALITY, 95}));
  const cv::Mat jpeg = load_rgb_image(path("solid.jpg"));
  ASSERT_EQ(jpeg.type(), CV_8UC3);
  EXPECT_LE(cv::norm(jpeg, cv::Mat(24, 40, CV_8UC3, cv::Scalar(200, 40, 90)), cv::NORM_INF), 3);

  const cv::Mat grey(20, 30, CV_8U, cv::Scalar(77));
  ASSERT_TRUE(cv::imwrite(path("grey.jpg"), grey));
  EXPECT_LE(
      cv::norm(load_rgb_image(path("grey.jpg")), cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(77)), cv::NORM_INF),
      1);

  // 16-bit and four-channel files as OpenCV writes them.
  cv::Mat deep(5, 6, CV_16UC3);
  cv::RNG(2).fill(deep, cv::RNG::UNIFORM, 0, 65536);
  ASSERT_TRUE(cv::imwrite(path("deep.png"), deep));
  cv::Mat deep8;
  deep.convertTo(deep8, CV_8U, 1.0 / 257);
  EXPECT_TRUE(same_pixels(load_rgb_image(path("deep.png")), to_rgb(deep8)));

  cv::Mat bgra = noise_bgr(9, 4, 3);
  cv::cvtColor(bgra, bgra, cv::COLOR_BGR2BGRA);
  bgra.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 0; });
  ASSERT_TRUE(cv::imwrite(path("clear.png"), bgra));
  cv::Mat bgr_of_bgra;
  cv::cvtColor(bgra, bgr_of_bgra, cv::COLOR_BGRA2BGR);
  EXPECT_TRUE(same_pixels(load_rgb_image(path("clear.png")), to_rgb(bgr_of_bgra)));
}

TEST_F(ImageLoaderTest, FormatIsRecognisedByContentNotByName) {
  const cv::Mat bgr = noise_bgr(21, 11, 4);
  ASSERT_TRUE(cv::imwrite(path("real.png"), bgr));
  ASSERT_TRUE(cv::imwrite(path("real.jpg"), bgr));
  write_bytes(path("png-named.jpg"), read_bytes(path("real.png")));
  write_bytes(path("jpeg-named.png"), read_bytes(path("real.jpg")));

  EXPECT_TRUE(same_pixels(load_rgb_image(path("png-named.jpg")), to_rgb(bgr)));
  EXPECT_TRUE(same_pixels(load_rgb_image(path("jpeg-named.png")), load_rgb_image(path("real.jpg"))));
  for (const char* name : {"png-named.jpg", "jpeg-named.png"}) {
    const ImageSize size = read_image_size(path(name));
    EXPECT_EQ(size.width, 21) << name;
    EXPECT_EQ(size.height, 11) << name;
  }
}

TEST_F(ImageLoaderTest, ExifOrientationIsNotApplied) {
  // Dark left half, bright right half, 40 wide and 20 high as stored.
  cv::Mat bgr(20, 40, CV_8UC3, cv::Scalar::all(20));
  bgr.colRange(20, 40).setTo(cv::Scalar::all(235));
  const std::string file = path("rotated.jpg");
  ASSERT_TRUE(cv::imwrite(file, bgr));
  {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = uint16_t{6};
    image->writeMetadata();
  }
  {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    ASSERT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 6);
  }

  const ImageSize size = read_image_size(file);
  EXPECT_EQ(size.width, 40);
  EXPECT_EQ(size.height, 20);
  const cv::Mat rgb = load_rgb_image(file);
  ASSERT_EQ(rgb.cols, 40);
  ASSERT_EQ(rgb.rows, 20);
  EXPECT_LT(cv::mean(rgb.colRange(0, 16))[0], 40);
  EXPECT_GT(cv::mean(rgb.colRange(24, 40))[0], 215);
}

TEST_F(ImageLoaderTest, CmykJpegBecomesRgb) {
  // Written the way CMYK JPEGs usually are: Adobe marker, inks inverted.
  const std::string file = path("cmyk.jpg");
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Full magenta and yellow, no cyan, a quarter black: a darker red.
  std::vector<JSAMPLE> row(16 * 4);
  for (int x = 0; x < 16; ++x) {
    row[4 * x + 0] = 255;
    row[4 * x + 1] = 0;
    row[4 * x + 2] = 0;
    row[4 * x + 3] = 191;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);

  const cv::Mat rgb = load_rgb_image(file);
  ASSERT_EQ(rgb.size(), cv::Size(16, 8));
  EXPECT_LE(cv::norm(rgb, cv::Mat(8, 16, CV_8UC3, cv::Scalar(191, 0, 0)), cv::NORM_INF), 3);
}

TEST_F(ImageLoaderTest, TruncatedJpegIsDecodedAsFarAsItsDataGoes) {
  cv::Mat bgr = noise_bgr(96, 160, 5);
  cv::GaussianBlur(bgr, bgr, cv::Size(5, 5), 0);
  ASSERT_TRUE(cv::imwrite(path("full.jpg"), bgr, {cv::IMWRITE_JPEG_QUALITY, 95}));
  const std::string bytes = read_bytes(path("full.jpg"));
  write_bytes(path("cut.jpg"), bytes.substr(0, bytes.size() / 2));

  const cv::Mat full = load_rgb_image(path("full.jpg"));
  const ImageSize size = read_image_size(path("cut.jpg"));
  EXPECT_EQ(size.width, 96);
  EXPECT_EQ(size.height, 160);
  const cv::Mat cut = load_rgb_image(path("cut.jpg"));
  ASSERT_EQ(cut.size(), full.size());
  // The rows whose data arrived decode exactly as in the whole file; the
  // last ones had none and are not the picture.
  EXPECT_TRUE(same_pixels(cut.rowRange(0, 32), full.rowRange(0, 32)));
  EXPECT_FALSE(same_pixels(cut.rowRange(144, 160), full.rowRange(144, 160)));
  cv::Scalar mean, stddev;
  cv::meanStdDev(cut.rowRange(144, 160), mean, stddev);
  EXPECT_LT(stddev[0], 1.0);

  // The same at a reduced scale: a half-size decode of the cut file keeps
  // the rows that arrived, and the rest is flat.
  const cv::Mat half = load_rgb_image(path("full.jpg"), {24, 40});
  const cv::Mat half_cut = load_rgb_image(path("cut.jpg"), {24, 40});
  ASSERT_EQ(half.size(), cv::Size(48, 80));
  ASSERT_EQ(half_cut.size(), cv::Size(48, 80));
  EXPECT_TRUE(same_pixels(half_cut.rowRange(0, 16), half.rowRange(0, 16)));
  cv::meanStdDev(half_cut.rowRange(72, 80), mean, stddev);
  EXPECT_LT(stddev[0], 1.0);
}

// Photograph-like content: detail of equal contrast in every octave from
// single pixels to a quarter of the picture (the spectrum of natural scenes),
// smooth colour casts, hard-edged objects, and sensor grain.
cv::Mat photo_like_bgr(int width, int height, int seed) {
  cv::RNG rng(seed);
  const cv::Size size(width, height);
  cv::Mat luma(size, CV_32F, cv::Scalar(120));
  for (int cell = 1; cell <= std::max(width, height) / 4; cell *= 2) {
    cv::Mat octave(std::max(1, height / cell), std::max(1, width / cell), CV_32F);
    rng.fill(octave, cv::RNG::NORMAL, 0.0, 14.0);
    // Smoothed on the coarse grid, where it is cheap; the cubic enlargement
    // then keeps it free of blocks.
    if (cell > 1) cv::GaussianBlur(octave, octave, cv::Size(0, 0), 0.8);
    cv::resize(octave, octave, size, 0, 0, cv::INTER_CUBIC);
    luma += octave;
  }
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c) {
    cv::Mat cast(4, 6, CV_32F);
    rng.fill(cast, cv::RNG::UNIFORM, -25.0, 25.0);
    cv::resize(cast, cast, size, 0, 0, cv::INTER_CUBIC);
    planes.push_back(luma + cast);
  }
  cv::Mat bgr;
  cv::merge(planes, bgr);
  bgr.convertTo(bgr, CV_8UC3);
  for (int k = 0; k < 60; ++k) {
    const cv::Point at(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    const int reach = std::max(4, width / 20);
    if (k % 2 == 0) {
      cv::line(bgr, at, at + cv::Point(rng.uniform(-reach, reach), rng.uniform(-reach, reach)), colour,
               rng.uniform(1, 4), cv::LINE_AA);
    } else {
      cv::ellipse(bgr, at, cv::Size(rng.uniform(2, reach), rng.uniform(2, reach)), rng.uniform(0, 180), 0,
                  360, colour, cv::FILLED, cv::LINE_AA);
    }
  }
  cv::Mat grain(size, CV_16SC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 3);
  cv::add(bgr, grain, bgr, cv::noArray(), CV_8U);
  return bgr;
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
  const double mse = cv::norm(a, b, cv::NORM_L2SQR) / static_cast<double>(a.total() * a.channels());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// Decoding at 1/2, 1/4 or 1/8 in libjpeg's DCT domain, then the Lanczos resize
// to the exact size, against a decode at full size and the same resize: the
// difference must stay far below what a viewer can see, also where the
// reduction lands right at or just above the target and the resize has
// little left to smooth.
TEST_F(ImageLoaderTest, JpegDecodedAtReducedScaleLooksLikeAFullDecode) {
  struct Case {
    cv::Size source, target, decoded;
  };
  const Case cases[] = {
      {{6000, 4000}, {1920, 1280}, {3000, 2000}},  // 24 MP camera original to 1080p
      {{6000, 4000}, {3840, 2560}, {6000, 4000}},  // to 4K: no room for a reduction
      {{5184, 3456}, {1280, 852}, {2592, 1728}},   // 1/4 would land right on the target
      {{7680, 4320}, {1280, 720}, {1920, 1080}},   // 1/4 of an 8K frame
      {{2560, 1440}, {1280, 720}, {2560, 1440}},   // 1/2 would be exactly the target
      {{4000, 3000}, {480, 360}, {1000, 750}},     // 1/8 would be too close; 1/4
      {{4000, 3000}, {400, 300}, {500, 375}},      // 1/8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target);
    const std::string file = path("photo.jpg");
    ASSERT_TRUE(cv::imwrite(file, photo_like_bgr(c.source.width, c.source.height, c.source.width),
                            {cv::IMWRITE_JPEG_QUALITY, 92}));
    const cv::Mat reduced = load_rgb_image(file, {c.target.width, c.target.height});
    ASSERT_EQ(reduced.size(), c.decoded);
    const cv::Mat full = load_rgb_image(file);
    ASSERT_EQ(full.size(), c.source);
    const auto to_target = [&](const cv::Mat& m) {
      return m.size() == c.target ? m : lanczos_resize(m, c.target.width, c.target.height);
    };
    if (c.decoded == c.source) {
      EXPECT_TRUE(same_pixels(reduced, full));
      std::printf("JPEG %dx%d for %dx%d: decoded at full size\n", c.source.width, c.source.height,
                  c.target.width, c.target.height);
      continue;
    }
    const double db = psnr(to_target(reduced), to_target(full));
    std::printf("JPEG %dx%d for %dx%d: decoded at %dx%d, then Lanczos: PSNR %.1f dB against full decode\n",
                c.source.width, c.source.height, c.target.width, c.target.height, c.decoded.width,
                c.decoded.height, db);
    EXPECT_GE(db, 40.0);
  }
}

// The brightness cut measures JPEGs on a 1/8 greyscale decode: it must give
// the mean luma of the full RGB decode, whatever the colours and the size.
TEST_F(ImageLoaderTest, QuickLumaOfAJpegIsTheLumaOfItsFullDecode) {
  struct Case {
    const char* what;
    cv::Mat bgr;
  };
  cv::Mat split(75, 101, CV_8UC3, cv::Scalar(30, 200, 90));
  split(cv::Rect(0, 0, 40, 75)).setTo(cv::Scalar(250, 10, 120));
  cv::Mat grey(90, 160, CV_8U);
  cv::randu(grey, 0, 60);
  const Case cases[] = {
      {"photo-like 640x360", photo_like_bgr(640, 360, 640)},
      {"two colours, odd size", split},
      {"dark noise", noise_bgr(96, 64, 3) / 6},
      {"greyscale JPEG", grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("luma.jpg");
    ASSERT_TRUE(cv::imwrite(file, c.bgr, {cv::IMWRITE_JPEG_QUALITY, 90}));
    const auto quick = quick_mean_luma(file);
    ASSERT_TRUE(quick.has_value());
    EXPECT_NEAR(*quick, mean_luma(load_rgb_image(file)), 0.6);
  }
  ASSERT_TRUE(cv::imwrite(path("luma.png"), split));
  EXPECT_EQ(quick_mean_luma(path("luma.png")), std::nullopt);
  EXPECT_NEAR(
      mean_luma(to_rgb(split)),
      (40 * (0.299 * 120 + 0.587 * 10 + 0.114 * 250) + 61 * (0.299 * 90 + 0.587 * 200 + 0.114 * 30)) / 101,
      1e-9);
  EXPECT_THROW(quick_mean_luma(path("missing.jpg")), std::runtime_error);
}

TEST_F(ImageLoaderTest, PngIgnoresTheReducedScale) {
  const cv::Mat bgr = noise_bgr(64, 48, 8);
  ASSERT_TRUE(cv::imwrite(path("noise.png"), bgr));
  EXPECT_TRUE(same_pixels(load_rgb_image(path("noise.png"), {16, 12}), to_rgb(bgr)));
}

TEST_F(ImageLoaderTest, TruncatedPngKeepsTheRowsThatArrived) {
  // Noise does not compress, so half the file holds about half the rows.
  const cv::Mat bgr = noise_bgr(64, 64, 6);
  ASSERT_TRUE(cv::imwrite(path("full.png"), bgr));
  const std::string bytes = read_bytes(path("full.png"));
  write_bytes(path("cut.png"), bytes.substr(0, bytes.size() / 2));
  // Only the closing chunk (12 bytes) missing: nothing of the image is lost.
  write_bytes(path("no-end.png"), bytes.substr(0, bytes.size() - 12));

  const cv::Mat cut = load_rgb_image(path("cut.png"));
  ASSERT_EQ(cut.size(), cv::Size(64, 64));
  const cv::Mat rgb = to_rgb(bgr);
  EXPECT_TRUE(same_pixels(cut.rowRange(0, 24), rgb.rowRange(0, 24)));
  EXPECT_EQ(cv::countNonZero(cut.rowRange(40, 64).reshape(1)), 0);
  EXPECT_TRUE(same_pixels(load_rgb_image(path("no-end.png")), rgb));
  EXPECT_EQ(read_image_size(path("cut.png")).height, 64);
}

TEST_F(ImageLoaderTest, UnreadableFilesFailWithAReason) {
  const cv::Mat bgr = noise_bgr(32, 32, 7);
  ASSERT_TRUE(cv::imwrite(path("ok.png"), bgr));
  ASSERT_TRUE(cv::imwrite(path("ok.jpg"), bgr));
  const std::string png = read_bytes(path("ok.png"));
  const std::string jpeg = read_bytes(path("ok.jpg"));

  write_bytes(path("empty.jpg"), "");
  write_bytes(path("text.jpg"), "just some text, not a picture\n");
  write_bytes(path("gif.png"), "GIF89a\x01\x00\x01\x00");
  write_bytes(path("png-header-only.png"), png.substr(0, 20));
  write_bytes(path("jpeg-header-only.jpg"), jpeg.substr(0, 60));
  std::string bad_crc = png;
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 0x55);  // IHDR's checksum
  write_bytes(path("bad-crc.png"), bad_crc);
  std::string bad_idat = png;
  for (std::size_t i = 60; i < 200; ++i) bad_idat[i] = static_cast<char>(0xA5);
  write_bytes(path("bad-idat.png"), bad_idat);
  // A start-of-frame marker that claims 12-bit samples.
  std::string deep_jpeg = jpeg;
  const std::size_t sof = deep_jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  deep_jpeg[sof + 4] = 12;
  write_bytes(path("bad-sof.jpg"), deep_jpeg);

  ASSERT_EQ(::mkdir(path("folder.jpg").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);  // no writer: an open that waits hangs
  test::write_png_bomb(path("png-bomb.png"), 30000, 30000);
  test::write_jpeg_bomb(path("jpeg-bomb.jpg"), 20000, 20000);

  struct Case {
    const char* name;
    const char* reason;
    bool size_fails_too;
  };
  const Case cases[] = {
      {"missing.jpg", "No such file or directory", true},
      {"empty.jpg", "empty file", true},
      {"text.jpg", "not a JPEG or PNG image", true},
      {"gif.png", "not a JPEG or PNG image", true},
      {"png-header-only.png", "unexpected end of file", true},
      {"jpeg-header-only.jpg", "", true},
      {"bad-crc.png", "CRC", true},
      {"bad-idat.png", "", false},
      {"bad-sof.jpg", "", true},
      {"folder.jpg", "is a directory", true},
      {"pipe.jpg", "is a named pipe, not a regular file", true},
      {"png-bomb.png", "declares 30000 x 30000 pixels, more than the 70 megapixels", true},
      // Only its decode, at the scale chosen, is bounded: the header reads.
      {"jpeg-bomb.jpg", "declares 20000 x 20000 pixels, more than the 70 megapixels", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = failure_of([&] { load_rgb_image(path(c.name)); });
    EXPECT_NE(reason, "(succeeded)");
    EXPECT_FALSE(reason.empty());
    EXPECT_THAT(reason, HasSubstr(c.reason));
    if (c.size_fails_too) {
      EXPECT_NE(failure_of([&] { read_image_size(path(c.name)); }), "(succeeded)");
    }
  }
}

TEST(ImageSizeCap, EveryCameraSizePassesAndBombsAreRefused) {
  struct Case {
    ImageSize size;
    bool accepted;
  };
  const Case cases[] = {
      {{9504, 6336}, true},     // the largest 35 mm sensor
      {{9248, 6936}, true},     // a 64-megapixel phone
      {{10000, 10000}, false},  // a 190-byte PNG once set a video of this size
      {{70000, 1001}, false},  {{0, 480}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    EXPECT_EQ(failure_of([&] { check_declared_size(c.size); }) == "(succeeded)", c.accepted);
  }
}

}  // namespace
}  // namespace qc
