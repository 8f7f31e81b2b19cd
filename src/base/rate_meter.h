// Rate and time left of a running job, from readings of a cumulative count
// (images taken up, files counted, bytes received) taken every so often.
// The rate is an exponential moving average of the rates between readings,
// so a burst of files or one slow image does not make it jump about; it is
// absent until the job has run long enough, and made progress, to say
// anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qc {

class RateMeter {
 public:
  // `time_constant_s`: how far back the average reaches (the weight of a
  // reading halves every 0.69 of it); `warm_up_s`: the least time since the
  // start before a rate is given.
  explicit RateMeter(double time_constant_s = 4.0, double warm_up_s = 1.5)
      : time_constant_s_(time_constant_s), warm_up_s_(warm_up_s) {}

  // A new measurement from `count` at time `t` (seconds, any origin).
  void start(double t, double count);
  // The cumulative count at `t`; readings closer together than a tenth of a
  // second are ignored, as are readings before start().
  void sample(double t, double count);
  // Units per second, once there is enough to estimate.
  std::optional<double> rate() const;
  // Seconds until `remaining` more units are done at the current rate.
  std::optional<double> seconds_left(double remaining) const;
  bool started() const { return started_; }
  void clear() { *this = RateMeter(time_constant_s_, warm_up_s_); }

 private:
  double time_constant_s_;
  double warm_up_s_;
  bool started_ = false;
  double start_t_ = 0.0;
  double start_count_ = 0.0;
  double last_t_ = 0.0;
  double last_count_ = 0.0;
  std::optional<double> average_;
};

// "m:ss", or "h:mm:ss" from an hour on; rounded up to whole seconds, so the
// time left reads 0:00 only when nothing is left.
std::string format_duration(double seconds);
// One decimal ("12.3"); the numbers of the rate and length texts.
std::string format_one_decimal(double value);
// A size for people, in decimal units, with the exact count for scripts:
// "512 B", "4.9 KB (4900 B)", "1.2 GB (1234567890 B)".
std::string format_bytes(std::int64_t bytes);
// The same for the window and the log, without the exact count: "512 B",
// "4.9 KB", "31.0 MB", "310 MB" (whole from 100 of a unit on).
std::string format_size(std::int64_t bytes);

}  // namespace qc
