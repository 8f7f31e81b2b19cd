// Numbers typed as free text.
#pragma once

#include <string>
#include <string_view>

namespace qc {

struct IntReading {
  bool ok = false;
  long long value = 0;
  std::string error;  // why the text is not a number, when !ok
};

// Reads an integer typed as text: a whole number, or a decimal number cut
// toward zero ("10.7" reads 10), blanks around it allowed.
IntReading read_whole_number(std::string_view text);

// A whole number with its thousands grouped by commas: "9,000", "-12,345".
std::string grouped_digits(long long n);

}  // namespace qc
