/*
 * Writes a small DNG file with libtiff. write_dng sets the DNG and camera tags, then either writes
 * the mosaic straight into IFD 0, or first writes a JPEG preview directory whose SubIFD entry
 * makes libtiff store the next directory, the mosaic, as its sub-image. A one-time tag extender
 * registers DateTimeOriginal so that TIFFSetField accepts it, and register_fields runs before
 * TIFFOpen so the field exists in the directory being set up. The mosaic is one flat colour laid
 * out as 2x2 RGGB cells of 16-bit samples in a single strip.
 */
#include "support/dng_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>

namespace qc::test {
namespace {

constexpr ttag_t kDateTimeOriginal = 36867;

// libtiff knows no DateTimeOriginal in the main directory: taught here.
const TIFFFieldInfo kExtraFields[] = {
    {kDateTimeOriginal, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("DateTimeOriginal")},
};
// The extender that was installed before ours, chained from extend so that other registrations
// keep working.
TIFFExtendProc parent_extender = nullptr;

void extend(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kExtraFields, 1);
  if (parent_extender) parent_extender(tif);
}

void register_fields() {
  // A function-local static initializes once, even with concurrent callers, so the extender goes
  // in only once; a second install would record extend as its own parent and recurse.
  static const bool once = [] {
    parent_extender = TIFFSetTagExtender(extend);
    return true;
  }();
  (void)once;
}

void write_mosaic(TIFF* tif, const DngContent& content) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, content.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, content.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip that holds the whole mosaic, written row by row below.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, content.height);
  const uint16_t pattern_dim[2] = {2, 2};
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, pattern_dim);
  const uint8_t pattern[4] = {0, 1, 1, 2};  // R G / G B
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  const uint32_t white[1] = {65535};
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
  // Written here, at the start; rewritten in place once the strip's
  // place and size are known.
  if (content.directory_first && content.preview_jpeg.empty()) TIFFCheckpointDirectory(tif);
  std::vector<uint16_t> row(static_cast<std::size_t>(content.width));
  for (int y = 0; y < content.height; ++y) {
    for (int x = 0; x < content.width; ++x) {
      // Row parity picks the cell row and column parity the cell column: y=0,x=1 gives 1 (green)
      // and y=1,x=1 gives 3 (blue).
      const int colour = (y % 2) * 2 + (x % 2);  // 0 R, 1 and 2 G, 3 B
      const double value = colour == 0 ? content.red : colour == 3 ? content.blue : content.green;
      // Scales to the full 16-bit range: red 0.6 gives lround(39321.0) = 39321, and a value of 1.2
      // is clamped to 65535.
      row[static_cast<std::size_t>(x)] =
          static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
    }
    // Rows are written in order from 0 to height-1; the sample argument is 0 because the samples
    // are contiguous.
    TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
  }
}

void write_dng_tags(TIFF* tif, const DngContent& content) {
  const uint8_t version[4] = {1, 4, 0, 0};
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  const uint8_t backward[4] = {1, 1, 0, 0};
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
  TIFFSetField(tif, TIFFTAG_MAKE, "Quorvel");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test Camera");
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Quorvel Test Camera");
  // XYZ to the camera's RGB: the camera sees linear sRGB.
  const float matrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                           0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  const float neutral[3] = {1, 1, 1};
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  // This accepts the custom tag only because register_fields ran before TIFFOpen.
  if (!content.date_time_original.empty())
    TIFFSetField(tif, kDateTimeOriginal, content.date_time_original.c_str());
}

}  // namespace

// Returns false when the file cannot be opened or the preview cannot be written. Otherwise the
// result is that of the last TIFFWriteDirectory; scanline results are not checked.
bool write_dng(const std::string& path, const DngContent& content) {
  register_fields();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  if (content.preview_jpeg.empty()) {
    write_dng_tags(tif, content);
    write_mosaic(tif, content);
  } else {
    // IFD 0 the preview, the mosaic in its SubIFD, as cameras write them.
    write_dng_tags(tif, content);
    // A placeholder offset: declaring one SubIFD makes libtiff write the next directory as a
    // sub-image and fill in its real offset.
    uint64_t sub_offsets[1] = {0};
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub_offsets);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, content.preview_width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, content.preview_height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    // The preview bytes go in unchanged through TIFFWriteRawStrip, bypassing any codec.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, 7);  // JPEG, stored whole
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, content.preview_height);
    if (TIFFWriteRawStrip(tif, 0, const_cast<unsigned char*>(content.preview_jpeg.data()),
                          static_cast<tmsize_t>(content.preview_jpeg.size())) < 0 ||
        !TIFFWriteDirectory(tif)) {
      TIFFClose(tif);
      return false;
    }
    // TIFFWriteDirectory starts a fresh directory, so the mosaic's own tags are all set again
    // here; the DNG tags stay in IFD 0 only.
    write_mosaic(tif, content);
  }
  const bool ok = TIFFWriteDirectory(tif) != 0;
  TIFFClose(tif);
  return ok;
}

}  // namespace qc::test
