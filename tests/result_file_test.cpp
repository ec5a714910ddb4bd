/*
 * Takes ResultFile through create, write and commit in throwaway folders and checks what each path
 * leaves on disk. The earlier file must stay readable under its name until commit succeeds, and an
 * object destroyed without a commit must take its own new file with it. The last test swaps in
 * FailingCalls, whose static settings have to be in place before the object makes its first call.
 */
#include "result_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

unsigned mode_of(const std::string& path)
{
    // The mask 07777 drops the file type bits of st_mode, so the result compares directly with a
    // value such as 0644.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(ResultFile, ReplacesTheEarlierFileOnCommitOnly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\n", 4));
        EXPECT_EQ(read_file(name), "earlier\n");
        EXPECT_EQ(dir.entries().size(), 2u); // the earlier file and the new one beside it
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"M010208.dat"});

    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("abandoned\n", 10));
    } // never committed
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"M010208.dat"});
}

TEST(ResultFile, GetsThePermissionsOfANewlyCreatedFile)
{
    const TempDir dir;
    for (const unsigned mask : {022u, 077u, 0u}) {
        // The turns share one name, so the later ones also show that the mode follows the mask and
        // not the file replaced: 022 gives 0644, then 077 gives 0600.
        const mode_t saved = ::umask(static_cast<mode_t>(mask));
        const std::string name = dir / "H010208.dat";
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.commit());
        ::umask(saved);
        EXPECT_EQ(mode_of(name), 0666u & ~mask);
    }
}

TEST(ResultFile, ANameTakenByAFolderFailsCleanly)
{
    const TempDir dir;
    ASSERT_EQ(::mkdir((dir / "M010208.dat").c_str(), 0755), 0);
    ResultFile file;
    // create succeeds although a folder has the name; rename then refuses to put a file over a
    // folder, hence "replace" and EISDIR.
    ASSERT_TRUE(file.create(dir / "M010208.dat"));
    EXPECT_FALSE(file.commit());
    EXPECT_STREQ(file.failed_step(), "replace");
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"M010208.dat"});
}

TEST(ResultFile, AFailureAtAnyCallLeavesTheEarlierFileAlone)
{
    // open, two writes, fsync, close, rename
    const char* steps[] = {"create", "write", "write", "write", "write", "replace"};
    using test::FailingCalls;
    FailingCalls::failing_errno = EIO;
    for (int call = 1; call <= 6; ++call) {
        FailingCalls::failing_call = call;
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        // Cleared just before the object is built, so that call 1 is its open.
        FailingCalls::calls_made = 0;
        ResultFile file(FailingCalls::calls);
        const bool ok = file.create(name) && file.write("new\n", 4) && file.write("more\n", 5) && file.commit();
        EXPECT_FALSE(ok) << "call " << call;
        // Call 4, the fsync, gives steps[3]: flushing and closing count as part of "write".
        EXPECT_STREQ(file.failed_step(), steps[call - 1]) << "call " << call;
        EXPECT_EQ(file.error(), EIO);
        EXPECT_EQ(read_file(name), "earlier\n") << "call " << call;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"M010208.dat"}) << "call " << call;
    }
    // The setting is static and outlives the test; 0 lies outside the calls 1 to 6.
    FailingCalls::failing_call = 0;
}

} // namespace
} // namespace varnel
