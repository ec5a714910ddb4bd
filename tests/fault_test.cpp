// Failures from outside that every system has: a killed process, a console
// on a closed pipe, and every system call of the result file failing in
// turn.  After each, nothing may be lost or left half written.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/day_run.hpp"
#include "record/file_names.hpp"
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

TEST(Faults, AKilledRunLeavesTheEarlierResultOrTheWholeNewOne)
{
    const TempDir dir;
    write_file(dir / "010208.txt", test::sample_day(300000));
    write_file(dir / "in", "8 2 1\n");
    ASSERT_EQ(test::run_program(minute_program, dir.path(), "8 2 1\n").status, 0);
    const std::string complete = read_file(dir / "M010208.dat");
    // Where the new file has no name until it is complete, a killed run
    // leaves nothing else behind.
    const bool unnamed = test::unnamed_files_work(dir.path());
    // How long a whole run takes here, to spread the kills over it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::wait_program(test::start_program(minute_program, dir.path(), dir / "in")), 0);
    const auto whole = std::chrono::steady_clock::now() - start;

    int earlier_seen = 0;
    int complete_seen = 0;
    int named_seen = 0;
    for (int point = 0; point <= 48; ++point) {
        write_file(dir / "M010208.dat", "earlier\n");
        const int pid = test::start_program(minute_program, dir.path(), dir / "in");
        std::this_thread::sleep_for(whole * point / 54);
        test::stop_program(pid);
        test::wait_program(pid);
        const std::string after = read_file(dir / "M010208.dat");
        ASSERT_TRUE(after == "earlier\n" || after == complete) << "killed at point " << point;
        (after == complete ? complete_seen : earlier_seen)++;
        // An unnamed new file gets its name only when it is complete, just
        // before it replaces the earlier one: a kill in between leaves that
        // complete copy, which the next run removes.
        const Names entries = dir.entries();
        if (unnamed && entries.size() == 4) {
            EXPECT_EQ(read_file(dir / entries[0]), complete) << entries[0];
            ++named_seen;
        } else if (unnamed) {
            ASSERT_EQ(entries, (Names{"010208.txt", "M010208.dat", "in"})) << "killed at point " << point;
        }
    }
    // A kill right at the start always finds the earlier result; how many
    // later ones find the new one depends on the machine's speed.
    EXPECT_GT(earlier_seen, 0);
    std::printf("killed runs: %d left the earlier result, %d the new one, %d a complete copy beside it\n", earlier_seen,
                complete_seen, named_seen);
    // The next run succeeds and removes what the killed ones left behind.
    EXPECT_EQ(test::run_program(minute_program, dir.path(), "8 2 1\n").status, 0);
    EXPECT_EQ(read_file(dir / "M010208.dat"), complete);
    // Where the folder keeps no locks, nothing tells a killed run's file
    // from a live one's until nobody has changed it for an hour.
    Names entries = dir.entries();
    if (test::plain_folder())
        std::erase_if(entries, [](const std::string& name) { return is_new_file_name(name, "M010208.dat"); });
    EXPECT_EQ(entries, (Names{"010208.txt", "M010208.dat", "in"}));
}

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
    const int status = run_day({"varnel60", IntervalKind::minute, "Good", ""}, {in, out, stderr}, failing.calls());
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
