// A download's failure reason in the language of the interface.
//
// Reasons are made in English where they arise (the fetcher, the save
// folder, the system's error texts, libcurl's messages) and stay English in
// the failed lists and the files written from them, which other programs may
// read. What the log shows is this translation: a reason of a known shape
// ("Status 404", "not an image: text/html (expected …)", "Timed out: no data
// for 30 s", "No such file or directory: '/x'") becomes the catalogue's text
// of its key ("reason_*") in the current language, with the parts it was made
// of translated in turn; any other reason is shown as it is.
#pragma once

#include <string>
#include <string_view>

namespace qc {

std::string reason_text(std::string_view reason);

}  // namespace qc
