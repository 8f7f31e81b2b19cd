/*
 * Checks that check_components returns the display names of unavailable probes in probe order, and
 * that the log line and the warning text built from them join those names with commas.
 */
#include <gtest/gtest.h>

#include "app/components.h"

namespace qc {
namespace {

TEST(Components, MissingOnesAreListedInCheckOrderOnOneLine) {
  auto probes = default_component_probes();
  ASSERT_EQ(probes.size(), 6u);
  // Probe 2 is left out here, so the other five must all report available.
  EXPECT_TRUE(check_components({probes[0], probes[1], probes[3], probes[4], probes[5]}).empty());

  // HTTP client and OpenCV missing.
  probes[0].available = [] { return false; };
  probes[5].available = [] { return false; };
  // Probe 2 is forced available so that only the two probes switched off are reported.
  probes[2].available = [] { return true; };
  const auto missing = check_components(probes);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], probes[0].display_name);
  EXPECT_EQ(missing[1], "OpenCV");
  EXPECT_EQ(missing_libs_line(missing), "Missing libraries: ['" + probes[0].display_name + "', 'OpenCV']");
  const auto message = missing_libs_message(missing);
  EXPECT_EQ(message.rfind("检测到缺失以下库：\n" + probes[0].display_name + ", OpenCV\n\n", 0), 0u);
}

}  // namespace
}  // namespace qc
