#include "download/reason_text.h"

#include <array>
#include <optional>
#include <vector>

#include "base/catalogue.h"

namespace qc {
namespace {

// Whole reasons and parts of reasons, matched as they are.
constexpr std::array kWhole = {
    "reason_image_kinds", "reason_empty_body",   "reason_unknown_data", "reason_no_scheme",
    "reason_nul_name",    "reason_empty_reply",  "reason_enoent",       "reason_eacces",
    "reason_enospc",      "reason_erofs",        "reason_enotdir",      "reason_edquot",
    "reason_eio",         "reason_enametoolong", "reason_econnrefused", "reason_econnreset",
    "reason_no_connect",  "reason_timeout",
};

// Reasons with parts, most particular first: "{}: '{}'" (a system error
// about a path) comes last, as every other shape with a quoted path is
// also one of it.
constexpr std::array kShaped = {
    "reason_status",       "reason_not_image", "reason_declared",    "reason_no_data",
    "reason_no_headers",   "reason_went_on",   "reason_broken_link", "reason_disk_space",
    "reason_scheme",       "reason_too_large", "reason_resolve",     "reason_connect",
    "reason_conn_timeout", "reason_recv",      "reason_closed",      "reason_file",
};

// The parts of `text` that stand for the marks of `shape`, or nothing when
// it is not of that shape. Each part is as short as it can be, except the
// last, which runs to the text's end less what follows it in the shape.
std::optional<std::vector<std::string>> parts_of(std::string_view text, std::string_view shape) {
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const auto mark = shape.find("{}", from);
    pieces.push_back(
        shape.substr(from, mark == std::string_view::npos ? std::string_view::npos : mark - from));
    if (mark == std::string_view::npos) break;
    from = mark + 2;
  }
  if (pieces.size() < 2 || !text.starts_with(pieces.front()) || !text.ends_with(pieces.back()) ||
      text.size() < pieces.front().size() + pieces.back().size())
    return std::nullopt;
  std::string_view rest =
      text.substr(pieces.front().size(), text.size() - pieces.front().size() - pieces.back().size());
  std::vector<std::string> parts;
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const auto at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return std::nullopt;
    parts.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + pieces[i].size());
  }
  parts.emplace_back(rest);
  for (const auto& part : parts) {
    if (part.empty()) return std::nullopt;
  }
  return parts;
}

std::string translated(std::string_view reason, int depth) {
  for (const char* key : kWhole) {
    if (reason == T_in("en", key)) return T(key);
  }
  if (depth == 0) return std::string(reason);
  for (const char* key : kShaped) {
    const auto parts = parts_of(reason, T_in("en", key));
    if (!parts) continue;
    std::string text = T(key);
    std::string out;
    std::size_t from = 0;
    for (const auto& part : *parts) {
      const auto mark = text.find("{}", from);
      out.append(text, from, mark - from);
      out += translated(part, depth - 1);
      from = mark + 2;
    }
    out.append(text, from);
    return out;
  }
  return std::string(reason);
}

}  // namespace

std::string reason_text(std::string_view reason) {
  if (current_lang() == "en") return std::string(reason);
  return translated(reason, 2);
}

}  // namespace qc
