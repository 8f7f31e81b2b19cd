/*
 * Turns the settings of both tabs and the video tab's folder list into an indented JSON object,
 * and reads such an object back. Reading first turns away text that does not parse, is not an
 * object, or carries another format marker or version. A Reader then checks every key into local
 * values and remembers only the first key that failed. Only when all keys pass are the settings
 * and folders assigned, so a bad file leaves both untouched. Keys read through the `optional`
 * helper may be absent and then keep the setting's current value.
 */
#include "app/settings_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

#include "base/limits.h"
#include "gui/qt_text.h"

namespace qc {
namespace {

// The format marker and version must match exactly on reading: a file whose version is 2, or that
// has no marker, is refused as not a settings file of this program.
constexpr char kFormat[] = "quorvel-cam settings";
constexpr int kVersion = 1;

// The checks of one file, collected before anything is set.
class Reader {
 public:
  // Holds a reference, so the object must outlive the Reader; in settings_from_file both are
  // locals of the same call.
  explicit Reader(const QJsonObject& object) : object_(object) {}

  // On a wrong type the key is marked failed, but a value is still returned so reading goes on;
  // that value is never assigned, since ok() is then false.
  std::string text(const char* key) {
    const QJsonValue v = object_.value(key);
    if (!v.isString()) fail(key);
    return u8(v.toString());
  }
  bool flag(const char* key) {
    const QJsonValue v = object_.value(key);
    if (!v.isBool()) fail(key);
    return v.toBool();
  }
  template <class R>
  int whole(const char* key, const R& range) {
    const QJsonValue v = object_.value(key);
    // A missing or non-numeric value reads as NaN here, and the isDouble test rejects it as well.
    const double d = v.toDouble(std::nan(""));
    // JSON numbers are doubles, so a whole number is one equal to its floor and inside the
    // inclusive range: 7.5 fails because floor gives 7.
    if (!v.isDouble() || d != std::floor(d) || d < range.min || d > range.max) fail(key);
    // Once anything has failed it returns 0 instead of casting, so a huge or fractional double is
    // never converted to int.
    return ok_ ? static_cast<int>(d) : 0;
  }
  double real(const char* key, const limits::Range<double>& range) {
    const QJsonValue v = object_.value(key);
    const double d = v.toDouble(std::nan(""));
    // The inclusive test is written negated so that NaN, for which every comparison is false, also
    // fails.
    if (!v.isDouble() || !(d >= range.min && d <= range.max)) fail(key);
    return d;
  }
  std::vector<std::string> texts(const char* key) {
    std::vector<std::string> out;
    const QJsonValue v = object_.value(key);
    if (!v.isArray()) fail(key);
    // Every item must be a non-empty string; a duplicate is skipped and the first occurrence keeps
    // its place, so ["a","b","a"] gives ["a","b"].
    for (const QJsonValue item : v.toArray()) {
      const std::string s = u8(item.toString());
      if (!item.isString() || s.empty()) fail(key);
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
  }
  // One of `choices`.
  template <class C>
  std::string choice(const char* key, const C& choices) {
    // A non-string already fails inside text(); the membership test below cannot replace that key
    // as first_bad, because only the first failure is recorded.
    const std::string v = text(key);
    if (std::find(choices.begin(), choices.end(), v) == choices.end()) fail(key);
    return v;
  }
  // Keys added after the first files were written: absent, they keep the
  // value `var` has (files saved before them still open).
  bool has(const char* key) const { return object_.contains(key); }
  void fail(const char* key) {
    // Only the first failure is kept, so the message names the earliest bad key in the order
    // settings_from_file reads them.
    if (ok_) first_bad_ = key;
    ok_ = false;
  }
  bool ok() const { return ok_; }
  const std::string& first_bad() const { return first_bad_; }

 private:
  const QJsonObject& object_;
  bool ok_ = true;
  std::string first_bad_;
};

}  // namespace

// QJsonObject keeps its keys sorted, so the saved file lists them alphabetically rather than in
// this order. Integers are stored as JSON numbers, which whole() reads back.
QByteArray settings_to_file(const Settings& s, const std::vector<std::string>& folders) {
  QJsonArray folder_list;
  for (const auto& f : folders) folder_list.append(qs(f));
  QJsonObject o{
      {"format", kFormat},
      {"version", kVersion},
      {"dl_file_path", qs(s.dl_file_path.get())},
      {"dl_save_dir", qs(s.dl_save_dir.get())},
      {"dl_thread_count", s.dl_thread_count.get()},
      {"dl_timeout", qs(s.dl_timeout.get())},
      {"dl_retries", s.dl_retries.get()},
      {"dl_images_only", s.dl_images_only.get()},
      {"dl_name_by_path", s.dl_name_by_path.get()},
      {"vid_source_folders", folder_list},
      {"vid_save_path", qs(s.vid_save_path.get())},
      {"vid_audio_path", qs(s.vid_audio_path.get())},
      {"vid_fps", s.vid_fps.get()},
      {"vid_resolution", qs(s.vid_resolution.get())},
      {"vid_quality", s.vid_quality.get()},
      {"vid_deflicker", s.vid_deflicker.get()},
      {"vid_stabilize", s.vid_stabilize.get()},
      {"vid_crop_ratio", s.vid_crop_ratio.get()},
      {"vid_look_ahead", s.vid_look_ahead.get()},
      {"filter_enable", s.filter_enable.get()},
      {"filter_start", qs(s.filter_start.get())},
      {"filter_end", qs(s.filter_end.get())},
      {"vid_time_from", qs(s.vid_time_from.get())},
      {"vid_recursive", s.vid_recursive.get()},
      {"vid_order_by_time", s.vid_order_by_time.get()},
      {"vid_per_day", s.vid_per_day.get()},
      {"vid_around", qs(s.vid_around.get())},
      {"vid_min_brightness", s.vid_min_brightness.get()},
      {"vid_stamp", s.vid_stamp.get()},
      {"vid_stamp_format", qs(s.vid_stamp_format.get())},
      {"vid_fixed_camera", s.vid_fixed_camera.get()},
      {"vid_auto_crop", s.vid_auto_crop.get()},
      {"vid_fit", qs(s.vid_fit.get())},
      {"vid_length_mode", qs(s.vid_length_mode.get())},
      {"vid_length", qs(s.vid_length.get())},
      {"vid_speedup", qs(s.vid_speedup.get())},
      {"vid_codec", qs(s.vid_codec.get())},
      {"vid_encoder", qs(s.vid_encoder.get())},
      {"vid_music_fit", qs(s.vid_music_fit.get())},
      {"vid_blend", s.vid_blend.get()},
      {"vid_drop_repeats", s.vid_drop_repeats.get()},
      {"vid_logo_path", qs(s.vid_logo_path.get())},
      {"vid_logo_at", qs(s.vid_logo_at.get())},
      {"vid_logo_size", s.vid_logo_size.get()},
  };
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<std::string> settings_from_file(const QByteArray& bytes, Settings& s,
                                              std::vector<std::string>& folders) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  // Qt's own description of the parse error becomes the message shown for a file that is not valid
  // JSON.
  if (error.error != QJsonParseError::NoError) return u8(error.errorString());
  if (!doc.isObject()) return "not a settings file";
  const QJsonObject o = doc.object();
  // toInt gives 0 for a missing or non-numeric version, and 0 never equals kVersion, so such files
  // are refused here.
  if (o.value("format").toString() != kFormat || o.value("version").toInt() != kVersion)
    return "not a settings file of this program";

  // Every key is read even after a failure, but nothing is assigned until all of them have passed.
  Reader r(o);
  const std::string file_path = r.text("dl_file_path");
  const std::string save_dir = r.text("dl_save_dir");
  const int threads = r.whole("dl_thread_count", limits::kThreads);
  const std::string timeout = r.text("dl_timeout");
  auto new_folders = r.texts("vid_source_folders");
  const std::string save_path = r.text("vid_save_path");
  const std::string audio_path = r.text("vid_audio_path");
  const int fps = r.whole("vid_fps", limits::kFps);
  const std::string resolution = r.text("vid_resolution");
  // The resolution must equal the text of one entry of kResolutions; anything else marks the key
  // as failed.
  if (std::none_of(limits::kResolutions.begin(), limits::kResolutions.end(),
                   [&](const auto& choice) { return choice.text == resolution; }))
    r.fail("vid_resolution");
  const int quality = r.whole("vid_quality", limits::kCrf);
  const bool deflicker = r.flag("vid_deflicker");
  const bool stabilize = r.flag("vid_stabilize");
  const double crop = r.real("vid_crop_ratio", limits::kCrop);
  const bool look_ahead = r.flag("vid_look_ahead");
  const bool filter = r.flag("filter_enable");
  const std::string start = r.text("filter_start");
  const std::string end = r.text("filter_end");
  // Keys that came after the first files were written: a file without one
  // still opens and leaves that setting as it is.
  const auto optional = [&r](const char* key, const auto& var, auto read) {
    return r.has(key) ? read(key) : var.get();
  };
  const int retries =
      optional("dl_retries", s.dl_retries, [&r](const char* k) { return r.whole(k, limits::kRetries); });
  const bool images_only =
      optional("dl_images_only", s.dl_images_only, [&r](const char* k) { return r.flag(k); });
  const bool name_by_path =
      optional("dl_name_by_path", s.dl_name_by_path, [&r](const char* k) { return r.flag(k); });
  const std::string time_from = optional("vid_time_from", s.vid_time_from, [&r](const char* k) {
    return r.choice(k, limits::kTimeFromChoices);
  });
  const bool recursive =
      optional("vid_recursive", s.vid_recursive, [&r](const char* k) { return r.flag(k); });
  const bool order_by_time =
      optional("vid_order_by_time", s.vid_order_by_time, [&r](const char* k) { return r.flag(k); });
  const int per_day =
      optional("vid_per_day", s.vid_per_day, [&r](const char* k) { return r.whole(k, limits::kPerDay); });
  const std::string around = optional("vid_around", s.vid_around, [&r](const char* k) { return r.text(k); });
  const int min_brightness = optional("vid_min_brightness", s.vid_min_brightness,
                                      [&r](const char* k) { return r.whole(k, limits::kMinBrightness); });
  const bool stamp = optional("vid_stamp", s.vid_stamp, [&r](const char* k) { return r.flag(k); });
  const std::string stamp_format =
      optional("vid_stamp_format", s.vid_stamp_format, [&r](const char* k) { return r.text(k); });
  const bool fixed_camera =
      optional("vid_fixed_camera", s.vid_fixed_camera, [&r](const char* k) { return r.flag(k); });
  const bool auto_crop =
      optional("vid_auto_crop", s.vid_auto_crop, [&r](const char* k) { return r.flag(k); });
  const std::string fit =
      optional("vid_fit", s.vid_fit, [&r](const char* k) { return r.choice(k, limits::kFitChoices); });
  // Shorthands for optional keys that hold one of a fixed set of strings, or free text.
  const auto choice_of = [&](const char* key, const auto& var, const auto& choices) {
    return optional(key, var, [&](const char* k) { return r.choice(k, choices); });
  };
  const auto text_of = [&](const char* key, const auto& var) {
    return optional(key, var, [&r](const char* k) { return r.text(k); });
  };
  const std::string length_mode = choice_of("vid_length_mode", s.vid_length_mode, limits::kLengthModes);
  const std::string length = text_of("vid_length", s.vid_length);
  const std::string speedup = text_of("vid_speedup", s.vid_speedup);
  const std::string codec = choice_of("vid_codec", s.vid_codec, limits::kCodecChoices);
  const std::string encoder = choice_of("vid_encoder", s.vid_encoder, limits::kEncoderChoices);
  const std::string music_fit = choice_of("vid_music_fit", s.vid_music_fit, limits::kMusicFitChoices);
  const int blend =
      optional("vid_blend", s.vid_blend, [&r](const char* k) { return r.whole(k, limits::kBlend); });
  const bool drop_repeats =
      optional("vid_drop_repeats", s.vid_drop_repeats, [&r](const char* k) { return r.flag(k); });
  const std::string logo_path = text_of("vid_logo_path", s.vid_logo_path);
  const std::string logo_at = choice_of("vid_logo_at", s.vid_logo_at, limits::kLogoCorners);
  const int logo_size = optional("vid_logo_size", s.vid_logo_size,
                                 [&r](const char* k) { return r.whole(k, limits::kLogoSize); });
  // Nothing has been set yet, so a failure leaves the settings and folders as they were. A vid_fps
  // of 7.5, with no earlier bad key, gives "\"vid_fps\" is missing or out of range".
  if (!r.ok()) return "\"" + r.first_bad() + "\" is missing or out of range";

  s.dl_file_path.set(file_path);
  s.dl_save_dir.set(save_dir);
  s.dl_thread_count.set(threads);
  s.dl_timeout.set(timeout);
  s.dl_retries.set(retries);
  s.dl_images_only.set(images_only);
  s.dl_name_by_path.set(name_by_path);
  s.vid_save_path.set(save_path);
  s.vid_audio_path.set(audio_path);
  s.vid_fps.set(fps);
  s.vid_resolution.set(resolution);
  s.vid_quality.set(quality);
  s.vid_deflicker.set(deflicker);
  s.vid_stabilize.set(stabilize);
  // The crop ratio is rounded to two decimals: 0.056 gives round(5.6) / 100 = 0.06.
  s.vid_crop_ratio.set(std::round(crop * 100.0) / 100.0);
  s.vid_look_ahead.set(look_ahead);
  s.filter_enable.set(filter);
  s.filter_start.set(start);
  s.filter_end.set(end);
  s.vid_time_from.set(time_from);
  s.vid_recursive.set(recursive);
  s.vid_order_by_time.set(order_by_time);
  s.vid_per_day.set(per_day);
  s.vid_around.set(around);
  s.vid_min_brightness.set(min_brightness);
  s.vid_stamp.set(stamp);
  s.vid_stamp_format.set(stamp_format);
  s.vid_fixed_camera.set(fixed_camera);
  s.vid_auto_crop.set(auto_crop);
  s.vid_fit.set(fit);
  s.vid_length_mode.set(length_mode);
  s.vid_length.set(length);
  s.vid_speedup.set(speedup);
  s.vid_codec.set(codec);
  s.vid_encoder.set(encoder);
  s.vid_music_fit.set(music_fit);
  s.vid_blend.set(blend);
  s.vid_drop_repeats.set(drop_repeats);
  s.vid_logo_path.set(logo_path);
  s.vid_logo_at.set(logo_at);
  s.vid_logo_size.set(logo_size);
  // The folder list is replaced whole by the checked, deduplicated list; an empty array empties
  // it.
  folders = std::move(new_folders);
  return std::nullopt;
}

}  // namespace qc
