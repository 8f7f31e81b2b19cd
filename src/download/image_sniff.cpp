/*
 * Sorts a body's start into one of six image kinds by its leading bytes. When no kind matches, the
 * body is described instead: first by markup or a text prefix it begins with, then by the media
 * type the server declared, then as unknown data.
 */
#include "download/image_sniff.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace qc {
namespace {

bool starts_with_bytes(std::string_view head, std::string_view magic) { return head.starts_with(magic); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Both ends are cut of spaces, tabs, CR and LF; a view of only such bytes gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string image_kind(std::string_view head) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(head, "\xFF\xD8\xFF"sv)) return "jpeg";
  if (starts_with_bytes(head, "\x89PNG\r\n\x1A\n"sv)) return "png";
  if (starts_with_bytes(head, "GIF87a"sv) || starts_with_bytes(head, "GIF89a"sv)) return "gif";
  // The size check keeps substr(8, 4) from throwing on a shorter head and ensures four whole bytes
  // are compared.
  if (head.size() >= 12 && starts_with_bytes(head, "RIFF"sv) && head.substr(8, 4) == "WEBP"sv) return "webp";
  // Classic and big TIFF, both byte orders.
  for (const auto magic : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}) {
    if (starts_with_bytes(head, magic)) return "tiff";
  }
  // An ISO media file whose major brand is one of HEIF's (AVIF is HEIF too).
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp"sv) {
    static constexpr std::array kBrands = {"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv,
                                           "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv, "avif"sv, "avis"sv};
    if (std::find(kBrands.begin(), kBrands.end(), head.substr(8, 4)) != kBrands.end()) return "heif";
  }
  return {};
}

std::string non_image_description(std::string_view head, std::string_view content_type) {
  if (head.empty()) return "an empty body";
  std::string_view text = head;
  // The mark is dropped before trimming, so a body that starts with it followed by "<html" is
  // still seen as HTML.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
  text = trim(text);
  if (starts_with_nocase(text, "<!doctype html") || starts_with_nocase(text, "<html") ||
      starts_with_nocase(text, "<head") || starts_with_nocase(text, "<body"))
    return "text/html";
  if (starts_with_nocase(text, "<svg")) return "image/svg+xml";
  if (starts_with_nocase(text, "<?xml")) return "application/xml";
  if (text.starts_with("%PDF-")) return "application/pdf";
  if (text.starts_with('{') || text.starts_with('[')) return "application/json";
  // Parameters go and case is folded: "Text/HTML; charset=utf-8" becomes "text/html". With no ';',
  // find gives npos and the whole value is kept.
  std::string declared(trim(content_type.substr(0, content_type.find(';'))));
  if (!declared.empty()) {
    std::transform(declared.begin(), declared.end(), declared.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The server claimed an image, but no known image kind's bytes were found.
    if (declared.starts_with("image/")) return "unknown data, though declared " + declared;
    return declared;
  }
  return "unknown data";
}

}  // namespace qc
