// The text a failure is reported with: the failing operation's own message.
#pragma once

#include <exception>
#include <string>

namespace qc {

inline std::string failure_reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qc
