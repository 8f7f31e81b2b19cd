#include "download/file_name.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>

#include "download/url_split.h"

namespace qc {

std::string md5_hex(std::string_view bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5);
  return digest.toHex().toStdString();
}

std::string fit_file_name(std::string name) {
  if (name.size() <= kMaxFileNameBytes) return name;
  constexpr std::size_t kMaxExtensionBytes = 16;
  std::string extension;
  if (const auto dot = name.rfind('.');
      dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes + 1)
    extension = name.substr(dot);
  const std::string mark = "~" + md5_hex(name).substr(0, 16);
  std::size_t keep = kMaxFileNameBytes - mark.size() - extension.size();
  // Back to the start of a sequence: at most three continuation bytes.
  for (int k = 0; k < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80; ++k) --keep;
  name.resize(keep);
  return name + mark + extension;
}

std::string get_filename(std::string_view url) { return get_filename(url, std::time(nullptr)); }

std::string get_filename(std::string_view url, std::time_t now) {
  return get_filename(url, FileNaming::last, now);
}

std::string get_filename(std::string_view url, FileNaming naming) {
  return get_filename(url, naming, std::time(nullptr));
}

std::string get_filename(std::string_view url, FileNaming naming, std::time_t now) {
  const auto parts = split_url(url);
  if (!parts) {
    return "unknown_" + std::to_string(static_cast<long long>(now)) + ".jpg";
  }
  const std::string& path = parts->path;
  std::string name;
  if (naming == FileNaming::last) {
    const auto separator = path.find_last_of("/\\");
    name = separator == std::string::npos ? path : path.substr(separator + 1);
  } else {
    // A trailing separator leaves the last segment empty, as for the last
    // segment alone: the MD5 name, not the folder's.
    if (!path.empty() && path.find_last_of("/\\") == path.size() - 1) return md5_hex(url) + ".jpg";
    for (std::size_t start = 0; start <= path.size();) {
      const auto end = std::min(path.find_first_of("/\\", start), path.size());
      if (end > start) {
        if (!name.empty()) name += '_';
        name.append(path, start, end - start);
      }
      start = end + 1;
    }
  }
  // A NUL (a URL list may hold U+0000) would end the name early: the file
  // would be another one.
  if (name.empty() || name.find('.') == std::string::npos || name.find('\0') != std::string::npos) {
    name = md5_hex(url) + ".jpg";
  }
  return fit_file_name(std::move(name));
}

}  // namespace qc
