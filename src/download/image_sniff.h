// Whether a body is an image, by its first bytes, and what it is if not.
#pragma once

#include <string>
#include <string_view>

namespace qc {

// Enough of a body's start for image_kind().
inline constexpr std::size_t kSniffBytes = 16;

// "jpeg", "png", "webp", "gif", "tiff" or "heif" when the body's first
// bytes are those of such an image; empty otherwise. `head` is the body's
// start, kSniffBytes long unless the body is shorter.
std::string image_kind(std::string_view head);
// The kinds image_kind() knows, for a message that says what was expected.
inline constexpr std::string_view kImageKindsText = "JPEG, PNG, WebP, GIF, TIFF or HEIF";

// What a body that is not an image is, for a reason such as "not an image:
// text/html": a kind recognised from its first bytes (HTML, XML, SVG, JSON,
// PDF, an empty body), else the media type the server declared (without
// parameters), else "unknown data".
std::string non_image_description(std::string_view head, std::string_view content_type);

}  // namespace qc
