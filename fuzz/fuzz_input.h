// Splitting one fuzzer input into the arguments of the function under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qc::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // One byte (0 once the input is used up).
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // Eight bytes as a number.
  std::int64_t number() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return static_cast<std::int64_t>(v);
  }
  // The text up to the next NUL (or the end).
  std::string_view text() {
    const auto nul = rest_.find('\0');
    const std::string_view t = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return t;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A finding: libFuzzer reports the abort with the input that caused it.
[[noreturn]] void fail(const char* what);

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace qc::fuzz
