/*
 * Turns a job's result and counts into lines of catalogue texts in the current language: parts are
 * looked up by key with T and Tf, joined by a separator, and set into one enclosing text.
 * synthesis_summary is synthesis_figures with the output path added.
 */
#include "video/synthesis_report.h"

#include "base/catalogue.h"
#include "base/rate_meter.h"

namespace qc {

// The base figures always appear; each further part is appended after " | " only when it has
// something to tell.
std::string synthesis_figures(const SynthesisResult& result) {
  std::string figures = Tf("vid_result", result.frames_written, result.images_filtered, result.images_failed,
                           format_one_decimal(result.video_seconds));
  // Counts of options that were off, and a count of no gaps, stay out: the
  // line reads as it always has unless there is something to tell.
  if (result.images_selected_out) figures += " | " + Tf("vid_dropped_selection", *result.images_selected_out);
  // These counts are dereferenced after a presence test, so each appears when present, even at
  // zero.
  if (result.images_dark) figures += " | " + Tf("vid_dropped_dark", *result.images_dark);
  if (result.images_repeated) figures += " | " + Tf("vid_dropped_repeats", *result.images_repeated);
  if (result.images_hand_out) figures += " | " + Tf("left_out_by_hand", *result.images_hand_out);
  if (!result.gaps.empty()) figures += " | " + Tf("vid_gaps", result.gaps.size());
  if (!result.length_note.empty()) figures += " | " + result.length_note;
  if (!result.music_note.empty()) figures += " | " + result.music_note;
  if (!result.music_failure.empty()) figures += " | " + Tf("audio_fail", result.music_failure);
  return figures;
}

// Parts follow the asked order and only asked sources are listed; the EXIF undated count follows
// EXIF only when above zero, and the count with no time always comes last.
std::string time_sources_line(const TimeSourceCounts& counts, const std::vector<TimeSource>& asked) {
  std::string parts;
  const auto add = [&parts](const char* key, std::size_t n) {
    if (!parts.empty()) parts += ", ";
    parts += Tf(key, n);
  };
  for (const TimeSource s : asked) {
    switch (s) {
      case TimeSource::exif:
        add("times_exif", counts.exif);
        if (counts.exif_undated > 0) add("times_exif_undated", counts.exif_undated);
        break;
      case TimeSource::name:
        add("times_name", counts.name);
        break;
      case TimeSource::file:
        add("times_file", counts.file);
        break;
    }
  }
  add("times_none", counts.none);
  return Tf("times_line", parts);
}

namespace {

// "1140" as "1,140".
std::string grouped(std::size_t n) {
  // A comma goes before each digit that has a multiple of three digits after it: in "1140" only i
  // = 1 does, giving "1,140"; i = 0 is skipped, so no leading comma.
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

// Kinds appear in counts.stills' order; RAW names its previews only when previews_known,
// recordings only when there are any, and the frame total is always appended.
std::string sources_line(const SourceCounts& counts, bool previews_known) {
  std::string parts;
  const auto add = [&parts](const std::string& part) {
    if (!parts.empty()) parts += T("sources_sep");
    parts += part;
  };
  for (const auto& [kind, files] : counts.stills) {
    if (kind == "RAW" && previews_known) {
      add(Tf("sources_raw", grouped(files), grouped(counts.raw_from_previews)));
    } else {
      add(Tf("sources_kind", grouped(files), kind));
    }
  }
  if (counts.recordings > 0) add(Tf("sources_recordings", grouped(counts.recordings)));
  return Tf("sources_line", parts, grouped(counts.frames));
}

// Sources are joined by source_or in the request's order, and any source other than exif and name
// reads as file.
std::string missing_times_line(const MissingTimes& missing, const SynthesisRequest& request) {
  std::string sources;
  for (const TimeSource s : request.time_from) {
    if (!sources.empty()) sources += T("source_or");
    sources += T(s == TimeSource::exif   ? "source_exif"
                 : s == TimeSource::name ? "source_name"
                                         : "source_file");
  }
  // Without sources to try, or with no advice function set, the line names nothing to try.
  if (missing.try_sources.empty() || !request.time_from_advice) return Tf("no_time", missing.images, sources);
  return Tf("no_time_try", missing.images, sources, request.time_from_advice(missing.try_sources));
}

std::string synthesis_summary(const SynthesisResult& result) {
  return synthesis_figures(result) + " | " + Tf("vid_saved_to", result.output_path);
}

}  // namespace qc
