/*
 * Builds the end-of-run texts from a DownloadResult. download_end_text picks the catalogue message
 * for the outcome, and download_run_figures formats this run's counts and written bytes. The line
 * form joins the two with " | " and the message form with a newline.
 */
#include "download/download_report.h"

#include "base/catalogue.h"
#include "base/rate_meter.h"

namespace qc {

std::string download_end_text(const DownloadResult& result) {
  switch (result.outcome) {
    case DownloadResult::Outcome::stopped:
      return T("dl_stopped_msg");
    case DownloadResult::Outcome::failed:
      return T("dl_failed_msg");
    case DownloadResult::Outcome::completed:
      break;
  }
  return T("dl_complete_msg");
}

std::string download_run_figures(const DownloadResult& result, ByteCount bytes) {
  const std::string written =
      bytes == ByteCount::exact ? format_bytes(result.bytes_written) : format_size(result.bytes_written);
  std::string text = Tf("dl_run_result", result.success, result.fail, result.skip, written);
  // The interrupted figure is added only when a stop cut transfers short, so a count of 0 adds
  // nothing.
  if (result.interrupted > 0) text += " | " + Tf("dl_run_interrupted", result.interrupted);
  return text;
}

std::string download_result_line(const DownloadResult& result, ByteCount bytes) {
  return download_end_text(result) + " | " + download_run_figures(result, bytes);
}

std::string download_result_message(const DownloadResult& result) {
  std::string text = download_end_text(result);
  // The reason follows only a failed outcome whose reason is non-empty, and the figures here take
  // the default rounded bytes.
  if (result.outcome == DownloadResult::Outcome::failed && !result.failure.empty())
    text += ": " + result.failure;
  return text + "\n" + download_run_figures(result);
}

}  // namespace qc
