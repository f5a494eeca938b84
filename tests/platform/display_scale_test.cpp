/*
 * Checks how the display scale is chosen. A text override is parsed strictly, and a measured scale
 * is rounded. For the primary display, an override in the environment wins over measurement.
 */
#include "launcher/platform/display_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "launcher/platform/native_window.h"
#include "launcher/platform/system.h"

namespace qm::os {
namespace {

TEST(DisplayScaleTest, OverrideTakesPlainDecimalsInRange) {
    const struct {
        const char* text;
        std::optional<double> scale;
    } cases[] = {
        {"1", 1.0},
        {"1.25", 1.25},
        {"2.0", 2.0},
        {"0.5", 0.5},
        {"4", 4.0},
        {".75", 0.75},
        {"1.", 1.0},
        {"", std::nullopt},
        {"0.4", std::nullopt},
        {"4.01", std::nullopt},
        {"-1", std::nullopt},
        {"1,25", std::nullopt},
        {"1e0", std::nullopt},
        {" 1", std::nullopt},
        {"1.2.5", std::nullopt},
        {".", std::nullopt},
        {"100000000000000000001", std::nullopt},
    };
    // Presence is asserted first, so the dereference below runs only when both sides hold a value.
    // The boundary cases show the accepted range is 0.5 to 4 inclusive.
    for (const auto& c : cases) {
        const auto parsed = parseScaleOverride(c.text);
        ASSERT_EQ(parsed.has_value(), c.scale.has_value()) << "'" << c.text << "'";
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.scale) << "'" << c.text << "'";
        }
    }
}

TEST(DisplayScaleTest, MeasuredScalesSnapToQuartersNeverBelowOne) {
    const struct {
        double measured;
        double scale;
    } cases[] = {
        {0.97, 1.0},
        {1.04, 1.0},
        {0.5, 1.0},
        {1.2, 1.25},
        {1.5, 1.5},
        {1.9, 2.0},
        {0.0, 1.0},
        {-2, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 1.0},
        {std::numeric_limits<double>::infinity(), 1.0},
    };
    // Results match the nearest quarter with a floor of 1: 1.2 is nearer 1.25 than 1.0, 1.9 goes
    // to 2.0, and 1.04 to 1.0. Zero, negatives, NaN and infinity all give 1.0.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(roundedDisplayScale(c.measured), c.scale) << c.measured;
    }
}

TEST(DisplayScaleTest, OverridePinsThePrimaryDisplayScale) {
    setEnvironmentVariable(kScaleOverrideVariable, std::string("1.75"));
    const double pinned = primaryDisplayScale();
    // The variable is cleared before the check, so later tests in this process see no override.
    setEnvironmentVariable(kScaleOverrideVariable, std::nullopt);
    EXPECT_DOUBLE_EQ(pinned, 1.75);
}

}  // namespace
}  // namespace qm::os
