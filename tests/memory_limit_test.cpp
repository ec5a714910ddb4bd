// Both forms of both programs under the limits a batch job or a container
// may set: a small stack, and an address space too small for a day's
// buffers.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

constexpr long kib = 1024;

// Two days whole: the first fills the reader's buffer many times over, and
// its results the writer's.
void write_days(const TempDir& dir)
{
    write_file(dir / "010208.txt", test::sample_day(86400));
    write_file(dir / "020208.txt", test::sample_day(9000));
}

TEST(BothForms, RunUnderAStackOf128KiB)
{
    if (!test::system_has(test::Need::stack_limit))
        GTEST_SKIP() << "needs RLIMIT_STACK";
    // What both programs write without a limit.
    const TempDir reference;
    write_days(reference);
    for (const std::string* program : {&minute_program, &hour_program}) {
        test::RunOptions options;
        options.arguments = {"-j", "2", "."};
        ASSERT_EQ(run_program(*program, reference.path(), "", options).status, 0);
    }
    const Names minutes = {"M010208.dat", "M020208.dat"};
    const Names hours = {"H010208.dat", "H020208.dat"};

    struct Case {
        const char* what;
        const std::string& program;
        Names arguments;
        const char* input;
        Names results;       // written, as without a limit
        Names earlier;       // there before the run
        const char* out_end; // how standard output ends
    };
    const Case cases[] = {
        {"minute dialog", minute_program, {}, "8 2 1\n", {"M010208.dat"}, {}, "write atM010208.dat\n"},
        {"hour dialog", hour_program, {}, "8 2 1\n", {"H010208.dat"}, {}, "write atH010208.dat\ngood"},
        {"minute archive", minute_program, {"-v", "-j", "2", "."}, "", minutes, {}, ": 2 written\n"},
        {"hour archive", hour_program, {"-v", "-j", "2", "."}, "", hours, {}, ": 2 written\n"},
        {"minute check", minute_program, {"-c", "-v", "-j", "2", "."}, "", {}, minutes, ": 2 same\n"},
        {"hour check", hour_program, {"-c", "-v", "-j", "2", "."}, "", {}, hours, ": 2 same\n"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        write_days(dir);
        for (const std::string& name : c.earlier)
            write_file(dir / name, read_file(reference / name));
        test::RunOptions options;
        options.arguments = c.arguments;
        options.stack_limit = 128 * kib;
        const auto run = run_program(c.program, dir.path(), c.input, options);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const std::string out_end = test::native(c.out_end);
        EXPECT_TRUE(run.out.size() >= out_end.size()
                    && run.out.compare(run.out.size() - out_end.size(), out_end.size(), out_end) == 0)
            << c.what << ": " << run.out;
        for (const std::string& name : c.results)
            EXPECT_EQ(read_file(dir / name), read_file(reference / name)) << c.what << ": " << name;
        EXPECT_EQ(dir.entries().size(), 2 + c.results.size() + c.earlier.size()) << c.what;
    }
}

TEST(BothForms, MemoryTheSystemRefusesIsAMessageAndAnExitStatus)
{
    if (!test::system_has(test::Need::address_space_limit))
        GTEST_SKIP() << "needs RLIMIT_AS, on a program run natively and without a sanitizer";
    const TempDir dir;
    write_days(dir);
    const auto run_under = [&](long limit, const Names& arguments, const char* input) {
        test::RunOptions options;
        options.arguments = arguments;
        options.address_space_limit = limit;
        return run_program(minute_program, dir.path(), input, options);
    };
    // The least limit, to 64 KiB, that the program starts under at all.
    long refused = 1024 * kib;
    long enough = 1024 * 1024 * kib;
    ASSERT_EQ(run_under(enough, {"--version"}, "").status, 0);
    while (enough - refused > 64 * kib) {
        const long middle = refused + (enough - refused) / 2;
        (run_under(middle, {"--version"}, "").status == 0 ? enough : refused) = middle;
    }

    struct Case {
        const char* what;
        Names arguments;
        const char* input;
        // Where the limit that refuses the buffers is passed, the run
        // succeeds; an archive then also needs its threads, which are
        // not looked at here.
        bool succeeds_after;
    };
    const Case cases[] = {
        {"dialog", {}, "8 2 1\n", true},
        {"archive", {"-j", "2", "."}, "", false},
        {"check", {"-c", "-j", "2", "."}, "", false},
    };
    for (const Case& c : cases) {
        int refusals = 0;
        for (long limit = enough; limit < enough + 16 * 1024 * kib; limit += 64 * kib) {
            const auto run = run_under(limit, c.arguments, c.input);
            const bool refusal = run.status == (c.what == std::string("check") ? 2 : 1)
                                 && (run.out + run.err).find("Cannot allocate memory") != std::string::npos;
            if (!refusal) {
                if (c.succeeds_after) {
                    EXPECT_EQ(run.status, 0) << c.what << " under " << limit / kib << " KiB: " << run.out << run.err;
                }
                break;
            }
            ++refusals;
            // Nothing is written, created or left behind.
            EXPECT_EQ(dir.entries(), (Names{"010208.txt", "020208.txt"})) << c.what << " under " << limit / kib;
        }
        EXPECT_GT(refusals, 0) << c.what;
        for (const std::string& name : dir.entries())
            if (name[0] != '0')
                std::filesystem::remove(dir / name);
    }
}

} // namespace
} // namespace varnel
