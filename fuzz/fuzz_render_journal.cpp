// The journal of a render in parts, read back from its folder: any bytes
// are refused with a reason or give a journal whose parts follow each other,
// and which reads back the same once written.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "video/render_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qc::PartsJournal journal;
  try {
    journal = qc::parse_journal(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  long long next = 0;
  for (std::size_t i = 0; i < journal.parts.size(); ++i) {
    const qc::PartRecord& part = journal.parts[i];
    qc::fuzz::check(part.index == static_cast<int>(i), "a part out of its place");
    qc::fuzz::check(part.first == next && part.frames > 0 && part.last == part.first + part.frames - 1,
                    "parts that do not follow each other");
    qc::fuzz::check(part.bytes > 0, "an empty part");
    next = part.last + 1;
  }
  qc::fuzz::check(journal.frames_done() == next, "frames done differ from the parts");
  // Fields with a line break could not have come from one line each.
  if (journal.fingerprint.find('\n') == std::string::npos &&
      journal.encoder.find('\n') == std::string::npos) {
    const qc::PartsJournal again = qc::parse_journal(qc::journal_text(journal));
    qc::fuzz::check(again.fingerprint == journal.fingerprint && again.encoder == journal.encoder &&
                        again.planned == journal.planned && again.parts == journal.parts,
                    "a journal that reads back otherwise");
  }
  return 0;
}
