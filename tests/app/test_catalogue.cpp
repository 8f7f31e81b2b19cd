#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>

#include "base/catalogue.h"
#include "base/rate_meter.h"
#include "base/settings.h"
#include "base/ui_bridge.h"
#include "base/version.h"

namespace qc {
namespace {

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t marks(const std::string& s) {
  std::size_t n = 0;
  for (auto p = s.find("{}"); p != std::string::npos; p = s.find("{}", p + 2)) ++n;
  return n;
}

// Texts added to the 84 of the first release (rates, time left, the
// figures of a job's end, look-ahead smoothing, and the texts of every
// option, dialog and notice added since).
const std::set<std::string> kAddedKeys = {
    "dl_stopped_msg", "dl_failed_msg", "dl_run_result", "dl_rate", "vid_rate", "vid_result", "vid_saved_to",
    "look_ahead", "look_ahead_tip", "dl_size_unknown", "make_url_list", "url_list_title", "url_template",
    "url_from", "url_to", "url_every", "url_template_help", "url_time_help", "url_count", "url_first",
    "url_last", "url_save_list", "url_bad_time", "url_bad_every", "url_need_range", "watch_start",
    "watch_saved", "watch_unchanged", "watch_same", "watch_summary", "vid_dropped_selection",
    "vid_dropped_dark", "vid_gaps", "gap_line", "dl_interrupted", "dl_run_interrupted", "dl_retry_wait",
    "dl_name_clash", "dl_try_name_path", "scan_left_out",
    // The window's checks, questions, after-run buttons, settings files and
    // accessible names.
    "warning", "time_start_field", "time_end_field", "bad_time", "out_dir_missing", "dir_unwritable",
    "no_images_in", "replace_title", "replace_video", "create_dir_title", "create_dir_ask",
    "create_dir_failed", "dl_all_failed", "btn_open_folder", "btn_play", "btn_make_timelapse", "folder_list",
    "vid_progress_name", "menu_file", "menu_save_settings", "menu_open_settings", "settings_saved",
    "settings_opened", "settings_bad", "settings_busy", "fit_stretch", "fit_crop", "fit_pad", "new_reference",
    "crop_short", "crop_auto", "stamp_too_long", "stamp_no_glyph",
    // The video tab's capture-time, long-term and fit choices.
    "time_from", "time_from_exif", "time_from_name", "time_from_file", "order_by_time", "long_term",
    "per_day", "per_day_all", "around", "around_field", "min_brightness", "min_brightness_off", "stamp",
    "stamp_format_field", "bad_stamp", "fixed_camera", "fit", "fit_opt_stretch", "fit_opt_crop",
    "fit_opt_pad", "fit_tip",
    // The video tab's summary before Start.
    "sum_name", "sum_empty", "sum_reading", "sum_folder", "sum_folder_day", "sum_folder_undated",
    "sum_folder_empty", "sum_folder_unreadable", "sum_undated", "sum_more_folders", "sum_folders", "sum_kept",
    "sum_by_window", "sum_by_day", "sum_bad_window", "sum_video", "sum_dark", "sum_first_frame",
    "sum_last_frame",
    // Where capture times came from, and the subfolders.
    "times_line", "times_exif", "times_exif_undated", "times_name", "times_file", "times_none", "source_exif",
    "source_name", "source_file", "source_or", "no_time", "no_time_try", "recursive",
    // The download tab's options and summary.
    "dl_retries", "dl_images_only", "dl_name_by_path", "dl_try_name_by_path", "dl_summary_none",
    "dl_summary_counting", "dl_summary_bad_list", "dl_summary_urls", "dl_summary_no_dir", "dl_summary",
    // The window's questions, checks and accessible names.
    "dl_list_missing", "dl_bad_timeout", "close_title", "close_vid", "close_dl", "close_dl_loading",
    "close_stop", "close_keep", "vid_stopped_title", "vid_stopped_msg", "vid_music_skipped", "out_not_file",
    "out_not_mp4", "out_is_music", "create_out_dir_ask", "open_gone", "open_no_file_manager",
    "open_no_player", "copy_path", "dl_summary_clash", "dl_summary_clash_path", "retry_none_left",
    "exported_to", "folder_same_as", "folder_same_files", "settings_filter", "res_original", "tabs_name",
    "tab_dl_name", "tab_vid_name", "dl_summary_name",
    // The video's length, codec, encoder, music fit, repeats and blending.
    "blend_too_few", "encoder_cpu_fallback", "encoder_cpu_none", "encoder_hardware", "encoder_failover",
    "video_deep", "video_deep_8bit", "length_dropped", "length_exact", "length_held", "music_cut",
    "music_fade", "music_looped", "music_silence", "music_whole", "speedup_no_times", "speedup_no_span",
    "speedup_too_short", "vid_dropped_repeats",
    // A render in parts, continued after a stop.
    "parts_resume", "parts_restart", "parts_other", "parts_corrupt", "parts_kept", "parts_ask_title",
    "parts_ask", "parts_continue", "parts_start_over", "parts_cancel",
    // The video's output choices, their checks and their summary.
    "length_from", "length_opt_fps", "length_opt_length", "length_opt_speedup", "length_field",
    "speedup_field", "length_tip", "speedup_tip", "bad_length", "bad_speedup", "music_fit", "music_fit_cut",
    "music_fit_loop", "music_fit_fade", "codec", "encoder", "encoder_cpu", "encoder_auto", "encoder_vaapi",
    "encoder_nvenc", "encoder_qsv", "encoder_v4l2m2m", "blend", "blend_off", "drop_repeats", "logo",
    "logo_at", "logo_size", "corner_br", "corner_bl", "corner_tr", "corner_tl", "logo_missing", "sum_output",
    "sum_repeats", "sum_blend", "sum_music_unreadable",
    // A download's failure reasons in the log.
    "reason_status", "reason_not_image", "reason_image_kinds", "reason_empty_body", "reason_unknown_data",
    "reason_declared", "reason_no_data", "reason_no_headers", "reason_went_on", "reason_file",
    "reason_broken_link", "reason_disk_space", "reason_no_scheme", "reason_scheme", "reason_nul_name",
    "reason_too_large", "reason_resolve", "reason_connect", "reason_conn_timeout", "reason_recv",
    "reason_closed", "reason_empty_reply", "reason_enoent", "reason_eacces", "reason_enospc", "reason_erofs",
    "reason_enotdir", "reason_edquot", "reason_eio", "reason_enametoolong", "reason_econnrefused",
    "reason_econnreset", "reason_no_connect", "reason_timeout",
    // The frame browser and the frames left out by hand.
    "left_out_by_hand", "left_out_not_frames", "frames_group", "frames_show", "frames_count", "frames_strip",
    "frames_slider", "frames_position", "frames_before", "frames_after", "frames_no_processing",
    "frames_leave_out", "frames_left_out", "frames_none", "frames_unreadable",
    // A job's end told on the desktop, and its video shown in its folder.
    "btn_show_in_folder", "notify_vid_done", "notify_vid_stopped", "notify_vid_failed", "notify_dl_done",
    "notify_dl_stopped", "notify_dl_failed",
    // The files by kind (RAW, HEIF, recordings) and the frames they give.
    "sources_line", "sources_kind", "sources_raw", "sources_recordings", "sources_sep",
    // Long-term archives: unsure fixed-camera matches, paths too long.
    "unsure_match", "scan_too_deep", "crop_auto_short", "auto_crop", "fold_open", "fold_closed"};

TEST(Catalogue, BothLanguagesHoldTheSameKeysWithTheSamePlaceholders) {
  ASSERT_EQ(LANG_MAP.size(), 2u);
  const auto& zh = LANG_MAP.at("zh");
  const auto& en = LANG_MAP.at("en");
  ASSERT_EQ(zh.size(), 84u + kAddedKeys.size());
  ASSERT_EQ(en.size(), zh.size());
  std::size_t with_marks = 0;
  for (const auto& [key, text] : zh) {
    ASSERT_TRUE(en.count(key)) << key;
    EXPECT_EQ(marks(text), marks(en.at(key))) << key;
    if (!kAddedKeys.count(key)) with_marks += marks(text) > 0;
    // No braces other than the placeholders.
    std::string rest = text;
    for (auto p = rest.find("{}"); p != std::string::npos; p = rest.find("{}")) rest.erase(p, 2);
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key;
  }
  EXPECT_EQ(with_marks, 12u);
}

TEST(Catalogue, LookupFollowsTheCurrentLanguageAndFallsBackToTheKey) {
  set_current_lang("zh");
  EXPECT_EQ(current_lang(), "zh");
  EXPECT_EQ(T("menu_help"), "帮助");
  EXPECT_EQ(T("no_such_key"), "no_such_key");
  EXPECT_EQ(code_points(T("tab_dl")), 8u);
  set_current_lang("en");
  EXPECT_EQ(T("menu_help"), "Help");
  EXPECT_EQ(T("no_such_key"), "no_such_key");
  EXPECT_EQ(T("tab_dl"), " \U0001F4E5 Image Download ");
  EXPECT_EQ(T("browse"), "Browse...");
  EXPECT_EQ(T("op_done_msg"), "Operation Done!\nValid Frames: {}");
  set_current_lang("zh");
}

TEST(Catalogue, FillReplacesMarksLeftToRight) {
  EXPECT_EQ(fill("成功: {} | 失败: {} | 跳过: {}", 3, 0, 12), "成功: 3 | 失败: 0 | 跳过: 12");
  EXPECT_EQ(fill("{}x{} {}", -4, std::string("a{}b"), "c"), "-4xa{}b c");
  EXPECT_EQ(fill("no marks", 1), "no marks");
  set_current_lang("en");
  EXPECT_EQ(Tf("output_info", 1280, 958, "OFF", "OFF"), "Output: 1280x958 | Filter: OFF - OFF");
  set_current_lang("zh");
}

TEST(Settings, WholeNumberReading) {
  struct Row {
    const char* text;
    bool ok;
    long long value;
  };
  const Row rows[] = {{"10", true, 10}, {" 7 ", true, 7},  {"10.7", true, 10}, {"-2.9", true, -2},
                      {"0", true, 0},   {".5", true, 0},   {"3.", true, 3},    {"abc", false, 0},
                      {"", false, 0},   {"1 0", false, 0}, {"1e", false, 0},   {".", false, 0}};
  for (const auto& r : rows) {
    const auto got = read_whole_number(r.text);
    EXPECT_EQ(got.ok, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(got.value, r.value) << r.text;
    } else {
      EXPECT_FALSE(got.error.empty()) << r.text;
    }
  }
}

TEST(UiBridge, LogLineHasTwoDigitTimeAndOneLineBreak) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  const auto when = std::mktime(&tm);
  EXPECT_EQ(UiBridge::log_line("hello", when), "[03:04:05] hello\n");
  EXPECT_EQ(UiBridge::log_line("a\nb", when), "[03:04:05] a\nb\n");
}

// The window title and the About text carry the version by hand; a version
// bump in the build must not leave them behind.
TEST(Catalogue, TitleAndAboutNameTheProgramVersion) {
  const std::string version = std::string("v") + kProgramVersion;
  for (const char* lang : {"zh", "en"}) {
    set_current_lang(lang);
    EXPECT_NE(T("app_title").find("(" + version + ")"), std::string::npos) << lang;
    EXPECT_NE(T("about_info").find(version + " "), std::string::npos) << lang;
  }
}

// Readings every half second of a job doing 10 units a second, then a
// stall: the rate is absent during the warm-up, then steady, falls
// smoothly (not at once) during the stall, and the time left counts down.
TEST(RateMeter, WarmsUpThenAveragesAndCountsDown) {
  RateMeter meter(4.0, 1.5);
  EXPECT_FALSE(meter.rate());
  meter.start(100.0, 50.0);
  meter.sample(100.5, 55.0);
  meter.sample(101.0, 60.0);
  EXPECT_FALSE(meter.rate()) << "not before the warm-up";
  meter.sample(101.05, 61.0);  // too close to the previous reading: ignored
  meter.sample(101.5, 65.0);
  ASSERT_TRUE(meter.rate());
  EXPECT_NEAR(*meter.rate(), 10.0, 1e-9) << "the first estimate is the mean since the start";
  std::optional<double> left_before;
  for (int i = 1; i <= 4; ++i) {
    meter.sample(101.5 + 0.5 * i, 65.0 + 5.0 * i);
    EXPECT_NEAR(*meter.rate(), 10.0, 1e-9);
    const auto left = meter.seconds_left(100.0 - (65.0 + 5.0 * i));
    ASSERT_TRUE(left);
    if (left_before) {
      EXPECT_LT(*left, *left_before);
    }
    left_before = left;
  }
  meter.sample(104.0, 85.0);  // nothing for half a second
  EXPECT_GT(*meter.rate(), 8.0) << "one empty interval does not halve the rate";
  EXPECT_LT(*meter.rate(), 10.0);
  meter.clear();
  EXPECT_FALSE(meter.rate());
  EXPECT_FALSE(meter.started());

  RateMeter idle;
  idle.start(0.0, 0.0);
  idle.sample(5.0, 0.0);
  EXPECT_FALSE(idle.rate()) << "no progress, no estimate";
  EXPECT_FALSE(idle.seconds_left(10.0));
}

TEST(RateMeter, DurationsRatesAndSizesAsShown) {
  EXPECT_EQ(format_duration(0.0), "0:00");
  EXPECT_EQ(format_duration(0.2), "0:01");
  EXPECT_EQ(format_duration(65.0), "1:05");
  EXPECT_EQ(format_duration(3599.5), "1:00:00");
  EXPECT_EQ(format_duration(3600.0 * 27 + 61), "27:01:01");
  EXPECT_EQ(format_one_decimal(3.333), "3.3");
  EXPECT_EQ(format_one_decimal(0.0), "0.0");
  EXPECT_EQ(format_bytes(0), "0 B");
  EXPECT_EQ(format_bytes(999), "999 B");
  EXPECT_EQ(format_bytes(15000), "15.0 KB (15000 B)");
  EXPECT_EQ(format_bytes(999960), "1.0 MB (999960 B)");
  EXPECT_EQ(format_bytes(1234567890), "1.2 GB (1234567890 B)");
  // The window's sizes: no exact count, whole numbers from 100 of a unit.
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},         {999, "999 B"},        {1000, "1.0 KB"},      {15000, "15.0 KB"},
      {99949, "99.9 KB"}, {99950, "100 KB"},     {600000, "600 KB"},    {999499, "999 KB"},
      {999500, "1.0 MB"}, {47188295, "47.2 MB"}, {310412733, "310 MB"}, {1234567890, "1.2 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace qc
