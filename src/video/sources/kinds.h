// The sources of frame_sources(), one file each.
#pragma once

#include "video/sources/frame_source.h"

namespace qc::sources {

const FrameSource& stills();      // JPEG and PNG (stills.cpp)
const FrameSource& recordings();  // video files through FFmpeg (recording.cpp)
const FrameSource& heif();        // HEIC and AVIF through libheif (heif.cpp)
const FrameSource& raw();         // camera RAW through LibRaw (raw.cpp)

}  // namespace qc::sources
