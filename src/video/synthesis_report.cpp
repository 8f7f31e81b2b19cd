#include "video/synthesis_report.h"

#include "base/catalogue.h"
#include "base/rate_meter.h"

namespace qc {

std::string synthesis_figures(const SynthesisResult& result) {
  std::string figures = Tf("vid_result", result.frames_written, result.images_filtered, result.images_failed,
                           format_one_decimal(result.video_seconds));
  // Counts of options that were off, and a count of no gaps, stay out: the
  // line reads as it always has unless there is something to tell.
  if (result.images_selected_out) figures += " | " + Tf("vid_dropped_selection", *result.images_selected_out);
  if (result.images_dark) figures += " | " + Tf("vid_dropped_dark", *result.images_dark);
  if (result.images_repeated) figures += " | " + Tf("vid_dropped_repeats", *result.images_repeated);
  if (!result.gaps.empty()) figures += " | " + Tf("vid_gaps", result.gaps.size());
  if (!result.length_note.empty()) figures += " | " + result.length_note;
  if (!result.music_note.empty()) figures += " | " + result.music_note;
  if (!result.music_failure.empty()) figures += " | " + Tf("audio_fail", result.music_failure);
  return figures;
}

std::string synthesis_summary(const SynthesisResult& result) {
  return synthesis_figures(result) + " | " + Tf("vid_saved_to", result.output_path);
}

}  // namespace qc
