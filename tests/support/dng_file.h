// Small DNG files written with libtiff, for the RAW stills' tests and
// benchmarks: a 16-bit RGGB mosaic with the DNG tags LibRaw needs, an
// optional JPEG preview (IFD 0, the mosaic then in its SubIFD) and a
// DateTimeOriginal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qc::test {

struct DngContent {
  int width = 64;  // even
  int height = 48;
  // The scene's linear RGB (0-1), the same everywhere.
  double red = 0.6, green = 0.3, blue = 0.1;
  // "YYYY:MM:DD HH:MM:SS"; empty: none.
  std::string date_time_original;
  // A whole JPEG file and its size, stored as the preview; empty: none.
  std::vector<unsigned char> preview_jpeg;
  int preview_width = 0;
  int preview_height = 0;
  // The mosaic's directory written before its picture data, as some
  // cameras do, so that a file cut short keeps it (no preview only).
  bool directory_first = false;
};

// False when libtiff cannot write `path`.
bool write_dng(const std::string& path, const DngContent& content);

}  // namespace qc::test
