#include "download/file_name.h"

#include <QByteArray>
#include <QCryptographicHash>

#include "download/url_split.h"

namespace qc {

std::string md5_hex(std::string_view bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5);
  return digest.toHex().toStdString();
}

std::string get_filename(std::string_view url) { return get_filename(url, std::time(nullptr)); }

std::string get_filename(std::string_view url, std::time_t now) {
  const auto parts = split_url(url);
  if (!parts) {
    return "unknown_" + std::to_string(static_cast<long long>(now)) + ".jpg";
  }
  const std::string& path = parts->path;
  const auto separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name.find('.') == std::string::npos) {
    name = md5_hex(url) + ".jpg";
  }
  return name;
}

}  // namespace qc
