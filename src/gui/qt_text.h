// Conversions between the UTF-8 texts of the core and Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "base/catalogue.h"

namespace qc {

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string u8(const QString& s) { return s.toStdString(); }
// Catalogue text as a QString.
inline QString qT(std::string_view key) { return qs(T(key)); }

}  // namespace qc
