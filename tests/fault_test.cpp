// Failures from outside that every system has: a console on a closed pipe,
// and every system call of the result file failing in turn.  After each,
// nothing may be lost or left half written.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/day_run.hpp"
#include "program_choices.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

using test::hour_program;
using test::minute_program;

#ifdef _WIN32
// On POSIX systems the test holds a run at each point to kill it there
// (fault_posix_test.cpp).
TEST(Faults, AKilledRunLeavesTheEarlierResultOrTheWholeNewOne)
{
    GTEST_SKIP() << "a run is held in the middle on a FIFO and by a stalled call in a forked process, which need POSIX";
}
#endif

TEST(Faults, AConsoleOnAClosedPipeFailsTheRunAndKeepsTheResult)
{
    const TempDir dir;
    write_file(dir / "010208.txt", test::sample_day(100));
    write_file(dir / "M010208.dat", "earlier\n");
    test::RunOptions options;
    options.stdout_closed_pipe = true;
    const auto run = run_program(minute_program, dir.path(), "8 2 1\n", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test::native("varnel60: cannot write to standard output: Broken pipe\n"));
    EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"}));
}

// Runs the minute program's day run in `dir`, in this process, through
// the failing calls.
int run_in(const TempDir& dir, const test::FailingCalls& failing, std::string& console)
{
    const TempDir io;
    write_file(io / "in", "8 2 1\n");
    std::FILE* in = std::fopen((io / "in").c_str(), "r");
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    const int status = run_day(minute_program_choices, {in, out, stderr}, failing.calls());
    std::filesystem::current_path(here);
    std::rewind(out);
    console.clear();
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
        console += static_cast<char>(c);
    std::fclose(in);
    std::fclose(out);
    return status;
}

TEST(Faults, EveryCallOfTheResultFileFailingInTurnLosesNothing)
{
    const std::string day = test::sample_day(40000); // a result of several blocks
    std::string console;
    int total = 0;
    {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        write_file(dir / "M010208.dat", "earlier\n");
        const test::FailingCalls none(0);
        ASSERT_EQ(run_in(dir, none, console), 0) << console;
        total = none.calls_made();
    }
    ASSERT_GT(total, 5);
    std::printf("failing each of the %d calls of a run in turn\n", total);
    for (int call = 1; call <= total; ++call) {
        const TempDir dir;
        write_file(dir / "010208.txt", day);
        write_file(dir / "M010208.dat", "earlier\n");
        const test::FailingCalls failing(call, ENOSPC);
        EXPECT_EQ(run_in(dir, failing, console), 1) << "call " << call;
        EXPECT_NE(console.find("M010208.dat: cannot "), std::string::npos) << console;
        EXPECT_NE(console.find(": No space left on device\n"), std::string::npos) << console;
        EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n") << "call " << call;
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "M010208.dat"})) << "call " << call;
    }
}

} // namespace
} // namespace varnel
