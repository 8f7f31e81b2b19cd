// The width and height of an image, in pixels.
#pragma once

namespace qc {

struct ImageSize {
  int width = 0;
  int height = 0;
};

}  // namespace qc
