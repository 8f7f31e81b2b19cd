// Every setting of both tabs, and the video tab's folder list, as a file the
// user saves and opens from the File menu. Nothing reads such a file unless
// the user opens it.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"

namespace qc {

// A JSON object keyed by the settings' names, the folders as an array.
QByteArray settings_to_file(const Settings& settings, const std::vector<std::string>& folders);

// Reads a file written by settings_to_file. Every value is checked first:
// on success `settings` and `folders` take them all and the result is
// empty; otherwise nothing is changed and the result names the first key
// that is missing or out of range. The video tab's capture-time, long-term
// and fit keys came later: a file without them leaves those settings as
// they are.
std::optional<std::string> settings_from_file(const QByteArray& bytes, Settings& settings,
                                              std::vector<std::string>& folders);

}  // namespace qc
