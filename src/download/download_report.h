// The texts that tell a user how a download run ended, made from its result
// in the language of the moment: one line for the log and the command
// line's summary, and the completion box's message.
#pragma once

#include <string>

#include "download/download_state.h"

namespace qc {

// How the bytes written are given: rounded to KB/MB/GB for people (the
// window, its log), or with the exact count beside them for scripts (the
// command line's summary).
enum class ByteCount { rounded, exact };

// Completed, stopped or failed, as a whole.
std::string download_end_text(const DownloadResult& result);
// This run's success, fail and skip counts and the bytes it wrote.
std::string download_run_figures(const DownloadResult& result, ByteCount bytes = ByteCount::rounded);
// "<end> | <figures>".
std::string download_result_line(const DownloadResult& result, ByteCount bytes = ByteCount::rounded);
// "<end>[: <reason>]\n<figures>".
std::string download_result_message(const DownloadResult& result);

}  // namespace qc
