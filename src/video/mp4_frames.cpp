#include "video/mp4_frames.h"

#include <cstdint>
#include <fstream>
#include <string_view>

namespace qc {
namespace {

// The index box of a long time-lapse is a few hundred KiB; more than this
// is no index we wrote.
constexpr std::uint64_t kMaxIndexBytes = 64ull << 20;

std::uint64_t be(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes directly inside `data`; stops at the first malformed one.
template <class Visit>
void for_each_box(std::string_view data, Visit&& visit) {
  std::size_t at = 0;
  while (data.size() - at >= 8) {
    std::uint64_t size = be(data, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return;
      size = be(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) return;
    if (visit(Box{data.substr(at + 4, 4), data.substr(at + header, size - header)})) return;
    at += size;
  }
}

std::string_view child(std::string_view body, std::string_view type) {
  std::string_view found;
  for_each_box(body, [&](const Box& b) {
    if (b.type != type) return false;
    found = b.body;
    return true;
  });
  return found;
}

// The sample count of a track whose handler is "vide"; absent otherwise.
std::optional<long long> video_samples(std::string_view trak) {
  const std::string_view mdia = child(trak, "mdia");
  const std::string_view hdlr = child(mdia, "hdlr");
  if (hdlr.size() < 12 || hdlr.substr(8, 4) != "vide") return std::nullopt;
  const std::string_view stbl = child(child(mdia, "minf"), "stbl");
  // stsz and stz2 both hold the count after their version, flags and one
  // 32-bit field.
  for (const char* type : {"stsz", "stz2"}) {
    const std::string_view sizes = child(stbl, type);
    if (sizes.size() >= 12) return static_cast<long long>(be(sizes, 8, 4));
  }
  return std::nullopt;
}

}  // namespace

std::optional<long long> mp4_video_frame_count(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Walk the top-level boxes by their headers; only the index is read whole.
  std::uint64_t offset = 0;
  for (;;) {
    char head[16];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(head, 8)) return std::nullopt;
    std::uint64_t size = be({head, 8}, 0, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!in.read(head + 8, 8)) return std::nullopt;
      size = be({head, 16}, 8, 8);
      header = 16;
    }
    if (size != 0 && size < header) return std::nullopt;
    if (std::string_view(head + 4, 4) == "moov") {
      if (size == 0 || size - header > kMaxIndexBytes) return std::nullopt;
      std::string moov(size - header, '\0');
      if (!in.read(moov.data(), static_cast<std::streamsize>(moov.size()))) return std::nullopt;
      std::optional<long long> count;
      for_each_box(moov, [&](const Box& b) {
        if (b.type == "trak") count = video_samples(b.body);
        return count.has_value();
      });
      return count;
    }
    if (size == 0) return std::nullopt;  // the last box, and no index before it
    offset += size;
  }
}

}  // namespace qc
