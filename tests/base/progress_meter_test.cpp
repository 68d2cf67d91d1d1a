// The byte measure of a long task over its steps, on a clock the test moves: the
// weights, the time left and how it is smoothed, and a drive that stops answering.

#include "base/progress_meter.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace gravik {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;
constexpr std::uint64_t MIB = 1 << 20;

TEST(ProgressMeterTest, TimeLeftTexts)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "A few seconds left"},       {4.9, "A few seconds left"},     {5, "About 5 seconds left"},
        {7.4, "About 5 seconds left"},   {7.6, "About 10 seconds left"},  {19, "About 20 seconds left"},
        {24, "About 20 seconds left"},   {54, "About 50 seconds left"},   {55, "About 1 minute left"},
        {89, "About 1 minute left"},     {90, "About 2 minutes left"},    {3600, "About 60 minutes left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeLeftText(c.seconds), c.text);
    }
    EXPECT_EQ(waitingText(DriveWork::Writing, 12s), "Waiting for the drive: nothing written for 12 s");
    EXPECT_EQ(waitingText(DriveWork::Reading, 10s), "Waiting for the drive: nothing read for 10 s");
}

TEST(ProgressMeterTest, StepsCountByTheirWeightAndOnlyStepsThatRunCount)
{
    const Clock::time_point start{};
    // Twice the bytes at half the cost each weigh the same.
    ProgressMeter meter({{"Checking disc", 100 * MIB, 2.0}, {"Extracting", 200 * MIB, 1.0}}, start);
    meter.advance(0, 50 * MIB, start + 1s);
    EXPECT_EQ(meter.reading(start + 1s).percent, 25u);
    EXPECT_EQ(meter.reading(start + 1s).text, "Checking disc");
    meter.advance(1, 100 * MIB, start + 2s);
    const ProgressReading extracting = meter.reading(start + 2s);
    EXPECT_EQ(extracting.percent, 75u);
    EXPECT_EQ(extracting.text, "Extracting");
    EXPECT_EQ(extracting.step, 1u);
    EXPECT_EQ(extracting.bytes, 200 * MIB);
    // Steps go forward only; a late report of an earlier one changes nothing.
    meter.advance(0, 100 * MIB, start + 3s);
    EXPECT_EQ(meter.reading(start + 3s).percent, 75u);
    // 100 only once all is done, even when the last byte is.
    meter.advance(1, 200 * MIB, start + 4s);
    EXPECT_EQ(meter.reading(start + 4s).percent, 99u);
    meter.finish(start + 4s);
    EXPECT_EQ(meter.reading(start + 4s).percent, 100u);
    EXPECT_EQ(meter.reading(start + 4s).timeLeft, "");

    // A step whose size comes later: the bar follows the size it was given.
    ProgressMeter later({{"Extracting", 0, 1.0}, {"Finishing", 10 * MIB, 1.0}}, start);
    later.setBytes(0, 30 * MIB);
    later.advance(0, 15 * MIB, start + 1s);
    EXPECT_EQ(later.reading(start + 1s).percent, 37u);
}

TEST(ProgressMeterTest, NoEstimateBeforeTheRateIsKnownThenOneThatFallsSmoothly)
{
    const Clock::time_point start{};
    // 600 MiB at 10 MiB a second, in uneven pieces: a fast one and a slow one in turn.
    ProgressMeter meter({{"Extracting", 600 * MIB, 1.0, DriveWork::Writing}}, start);
    EXPECT_EQ(meter.reading(start).timeLeft, "");
    std::uint64_t done = 0;
    std::optional<double> previous;
    std::vector<std::string> shown;
    for (int tenth = 1; tenth <= 500; ++tenth) {
        done += tenth % 2 ? 1.6 * MIB : 0.4 * MIB;
        const Clock::time_point now = start + tenth * 100ms;
        meter.advance(0, done, now);
        const std::string text = meter.reading(now).timeLeft;
        if (now - start < ProgressMeter::ESTIMATE_AFTER) {
            EXPECT_EQ(text, "") << tenth;
            continue;
        }
        ASSERT_NE(text, "") << tenth;
        const std::optional<double> seconds = test::secondsInTimeLeft(text);
        ASSERT_TRUE(seconds) << text;
        const double truth = (600.0 * MIB - static_cast<double>(done)) / (10.0 * MIB);
        // Near the truth once the rate has settled, and never rising as it falls.
        if (now - start >= 10s) {
            EXPECT_NEAR(*seconds, truth, truth * 0.2 + 5) << text << " at " << tenth;
        }
        if (previous) {
            EXPECT_LE(*seconds, *previous) << text << " at " << tenth;
        }
        previous = seconds;
        if (shown.empty() || shown.back() != text)
            shown.push_back(text);
    }
    EXPECT_EQ(shown.front(), "About 1 minute left");
    EXPECT_EQ(shown.back(), "About 10 seconds left");
}

TEST(ProgressMeterTest, TheEstimateIsTheSameHoweverOftenItIsRead)
{
    const Clock::time_point start{};
    ProgressMeter often({{"Extracting", 600 * MIB, 1.0}}, start);
    ProgressMeter rarely({{"Extracting", 600 * MIB, 1.0}}, start);
    std::uint64_t done = 0;
    for (int tenth = 1; tenth <= 200; ++tenth) {
        // A drive that halves its speed after 10 s.
        done += tenth <= 100 ? MIB : MIB / 2;
        const Clock::time_point now = start + tenth * 100ms;
        often.advance(0, done, now);
        rarely.advance(0, done, now);
        (void)often.reading(now);
        if (tenth % 10 == 0 && now - start >= ProgressMeter::ESTIMATE_AFTER) {
            const std::optional<double> a = test::secondsInTimeLeft(often.reading(now).timeLeft);
            const std::optional<double> b = test::secondsInTimeLeft(rarely.reading(now).timeLeft);
            ASSERT_TRUE(a && b) << tenth;
            // Within one step of the rounding.
            EXPECT_LE(std::abs(*a - *b), *a < 55 ? 10 : 60) << tenth;
        }
    }
}

TEST(ProgressMeterTest, ADriveThatStopsAnsweringIsNamedInPlaceOfTheEstimate)
{
    const Clock::time_point start{};
    ProgressMeter meter({{"Checking disc", 100 * MIB, 1.0, DriveWork::Reading},
                         {"Extracting", 200 * MIB, 1.0, DriveWork::Writing}},
                        start);
    meter.advance(1, 0, start);
    for (int second = 1; second <= 5; ++second)
        meter.advance(1, second * 10 * MIB, start + second * 1s);
    const Clock::time_point stalled = start + 5s;
    EXPECT_FALSE(meter.reading(stalled + 9s).waiting);
    EXPECT_NE(meter.reading(stalled + 9s).timeLeft, "");
    const ProgressReading waiting = meter.reading(stalled + 12s);
    EXPECT_TRUE(waiting.waiting);
    EXPECT_EQ(waiting.timeLeft, "Waiting for the drive: nothing written for 12 s");
    // The same bytes again are no movement.
    meter.advance(1, 50 * MIB, stalled + 13s);
    EXPECT_EQ(meter.reading(stalled + 13s).timeLeft, "Waiting for the drive: nothing written for 13 s");
    // Moving again: the waiting ends at once, and an estimate comes back from the rate
    // measured since, not dragged down by the seconds of waiting (10 MiB a second
    // again, 100 MiB to go at the last reading: 10 s).
    meter.advance(1, 60 * MIB, stalled + 14s);
    EXPECT_FALSE(meter.reading(stalled + 14s).waiting);
    EXPECT_EQ(meter.reading(stalled + 14s).timeLeft, "");
    for (int tenth = 1; tenth <= 40; ++tenth)
        meter.advance(1, 60 * MIB + tenth * MIB, stalled + 14s + tenth * 100ms);
    const std::string back = meter.reading(stalled + 18s).timeLeft;
    EXPECT_EQ(back, "About 10 seconds left");

    // A step that reads says so.
    ProgressMeter reading({{"Checking disc", 100 * MIB, 1.0, DriveWork::Reading}}, start);
    reading.advance(0, MIB, start + 1s);
    EXPECT_EQ(reading.reading(start + 11s).timeLeft, "Waiting for the drive: nothing read for 10 s");
}

TEST(ProgressMeterTest, EachStepWaitsForItsOwnRateBeforeAnEstimate)
{
    const Clock::time_point start{};
    ProgressMeter meter({{"Checking disc", 100 * MIB, 1.0}, {"Extracting", 100 * MIB, 1.0}}, start);
    for (int tenth = 1; tenth <= 50; ++tenth)
        meter.advance(0, tenth * 2 * MIB, start + tenth * 100ms);
    EXPECT_NE(meter.reading(start + 5s).timeLeft, "");
    meter.advance(1, MIB, start + 5100ms);
    EXPECT_EQ(meter.reading(start + 5100ms).timeLeft, "");
    for (int tenth = 52; tenth <= 85; ++tenth)
        meter.advance(1, (tenth - 50) * MIB, start + tenth * 100ms);
    EXPECT_NE(meter.reading(start + 8500ms).timeLeft, "");
}

} // namespace
} // namespace gravik
