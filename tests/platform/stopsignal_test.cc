// Stop signals in a real process (the helper program "stopsig"): the first
// SIGTERM or SIGINT wakes the sleep and raises the stop flag while the program
// goes on to its end; a second one ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "platform/env.h"
#include "support/holder.h"

namespace {

constexpr int kFewSecondsMs = 5000;

class StopSignalTest : public ::testing::TestWithParam<int> {
  protected:
    // Signals the helper once it sleeps; it wakes and sees the stop flag.
    void firstSignal() {
        ASSERT_EQ(p.Line(), "ready");
        p.Signal(GetParam());
        ASSERT_EQ(p.Line(), "woken");
        ASSERT_EQ(p.Line(), "stopped=1");
    }

    acctest::HelperProcess p{"stopsig", {}};
};

TEST_P(StopSignalTest, FirstSignalWakesTheSleepAndTheProgramEndsNormally) {
    ASSERT_NO_FATAL_FAILURE(firstSignal());
    p.CloseInput();
    int status = 0;
    ASSERT_TRUE(p.WaitEnd(kFewSecondsMs, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(StopSignalTest, SecondSignalEndsTheProgramAtOnce) {
    ASSERT_NO_FATAL_FAILURE(firstSignal());
    // Busy now, and would stay so while its stdin is open.
    const int second = GetParam() == SIGTERM ? SIGINT : SIGTERM;
    p.Signal(second);
    int status = 0;
    ASSERT_TRUE(p.WaitEnd(kFewSecondsMs, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + second);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(StopFlag, FollowsTheSleepInterruptUntilReset) {
    EXPECT_FALSE(comStopSignalled());
    comSleepInterrupt();
    EXPECT_TRUE(comStopSignalled());
    comSleepReset();
    EXPECT_FALSE(comStopSignalled());
}

// A wake-up ends a wakeable sleep (the wait between cycles) at once and
// returns true; a sleep that is not wakeable (a retry pause) goes its full
// length, and the wake-up waits for a wakeable one until it is taken.
TEST(WakeUp, EndsOnlyAWakeableSleepAndStaysUntilTaken) {
    using Clock = std::chrono::steady_clock;
    comSleepWake();
    auto start = Clock::now();
    EXPECT_TRUE(comEnv()->SleepSeconds(1));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "a pause goes on";

    comSleepWakeable(true);
    start = Clock::now();
    EXPECT_TRUE(comEnv()->SleepSeconds(60));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kFewSecondsMs));
    EXPECT_TRUE(comWakeTake());
    EXPECT_FALSE(comWakeTake());
    EXPECT_FALSE(comStopSignalled()) << "no stop";

    // A stop still ends a wakeable sleep, with false.
    comSleepInterrupt();
    EXPECT_FALSE(comEnv()->SleepSeconds(60));
    comSleepWakeable(false);
    comSleepReset();
}

}  // namespace
