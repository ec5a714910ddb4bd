#include "result_file.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform_posix.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

unsigned mode_of(const std::string& path)
{
    return stat_of(path).st_mode & 07777;
}

bool replace(const std::string& name, const std::string& contents,
             const platform::SystemCalls& calls = platform::system_calls())
{
    ResultFile file(calls);
    return file.create(name) && file.write(contents.data(), contents.size()) && file.commit();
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
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});

    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("abandoned\n", 10));
    } // never committed
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

TEST(ResultFile, TheNewFileHasNoNameUntilItIsCommittedWhereTheSystemAllows)
{
    if (!test::unnamed_files_work(test::TempDir().path()))
        GTEST_SKIP() << "the temporary folder's file system cannot make unnamed files";
    const TempDir dir;
    ResultFile file;
    ASSERT_TRUE(file.create(dir / "M010208.dat"));
    ASSERT_TRUE(file.write("new\n", 4));
    EXPECT_EQ(dir.entries(), Names{});
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

const platform::SystemCalls& named_only = test::calls_without_unnamed_files();

TEST(ResultFile, WithoutUnnamedFilesAHiddenNewFileStandsBesideTheEarlierOne)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    ResultFile file(named_only);
    ASSERT_TRUE(file.create(name));
    ASSERT_TRUE(file.write("new\n", 4));
    const Names entries = dir.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], ".M010208.dat." + std::to_string(::getpid()) + ".tmp");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

TEST(ResultFile, RemovesWhatKilledRunsLeftButNotWhatRunningOnesHold)
{
    // A process id that no process has now.
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno != ESRCH)
        --gone;
    const TempDir dir;
    const std::string dead = ".M010208.dat." + std::to_string(gone) + ".tmp";
    const std::string dead_retry = ".M010208.dat." + std::to_string(gone) + "-2.tmp";
    const std::string running = ".M010208.dat." + std::to_string(::getppid()) + ".tmp";
    const Names kept{".H010208.dat." + std::to_string(gone) + ".tmp", ".M010208.dat.notes.tmp", running};
    for (const std::string& name : {dead, dead_retry, kept[0], kept[1], kept[2]})
        write_file(dir / name, "left\n");
    ASSERT_TRUE(replace(dir / "M010208.dat", "new\n"));
    Names expected = kept;
    expected.push_back("M010208.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

TEST(ResultFile, ANewFileGetsThePermissionsOfANewlyCreatedFile)
{
    const TempDir dir;
    for (const unsigned mask : {022u, 077u, 0u}) {
        const std::string name = dir / ("H01020" + std::to_string(mask) + ".dat");
        const mode_t saved = ::umask(static_cast<mode_t>(mask));
        const bool ok = replace(name, "new\n");
        ::umask(saved);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mode_of(name), 0666u & ~mask);
    }
}

TEST(ResultFile, AReplacedFileKeepsItsPermissionsAndOwner)
{
    for (const auto* calls : {&platform::system_calls(), &named_only}) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        for (const unsigned mode : {0600u, 0640u, 0444u, 0775u}) {
            write_file(name, "earlier\n");
            ASSERT_EQ(::chmod(name.c_str(), mode), 0);
            const bool root = ::geteuid() == 0;
            if (root) {
                ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
            }
            ASSERT_TRUE(replace(name, "new\n", *calls));
            EXPECT_EQ(read_file(name), "new\n");
            EXPECT_EQ(mode_of(name), mode);
            if (root) {
                EXPECT_EQ(stat_of(name).st_uid, 65534u);
                EXPECT_EQ(stat_of(name).st_gid, 65534u);
            }
        }
    }
}

TEST(ResultFile, ASymbolicLinkIsKeptAndTheFileItLeadsToIsReplaced)
{
    struct Case {
        const char* name;
        const char* link;   // what the link at M010208.dat holds
        const char* target; // the file it leads to, in the folder
        bool target_exists;
    };
    const Case cases[] = {
        {"beside it", "archive.dat", "archive.dat", true},
        {"in a folder below", "sub/archive.dat", "sub/archive.dat", true},
        {"through a second link", "second", "archive.dat", true},
        {"leading nowhere yet", "sub/new.dat", "sub/new.dat", false},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("archive.dat", (dir / "second").c_str()), 0);
        if (c.target_exists)
            write_file(dir / c.target, "earlier\n");
        ASSERT_EQ(::symlink(c.link, (dir / "M010208.dat").c_str()), 0);
        EXPECT_TRUE(replace(dir / "M010208.dat", "new\n")) << c.name;
        EXPECT_TRUE(S_ISLNK(stat_of(dir / "M010208.dat").st_mode)) << c.name;
        EXPECT_EQ(read_file(dir / c.target), "new\n") << c.name;
        EXPECT_EQ(test::TempDir::entries_of(dir / "sub").size(), std::string(c.target).rfind("sub/", 0) == 0 ? 1u : 0u)
            << c.name;
    }
}

TEST(ResultFile, LinksThatLeadNowhereAFileCouldBeFailCleanly)
{
    struct Case {
        const char* link;
        int error;
    };
    const Case cases[] = {
        {"M010208.dat", ELOOP},
        {"missing/folder.dat", ENOENT},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        ASSERT_EQ(::symlink(c.link, (dir / "M010208.dat").c_str()), 0);
        ResultFile file;
        EXPECT_FALSE(file.create(dir / "M010208.dat")) << c.link;
        EXPECT_STREQ(file.failed_step(), "create");
        EXPECT_EQ(file.error(), c.error) << c.link << ": " << std::strerror(file.error());
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    }
}

TEST(ResultFile, ANameTakenByAFolderFailsCleanly)
{
    const TempDir dir;
    ASSERT_EQ(::mkdir((dir / "M010208.dat").c_str(), 0755), 0);
    ResultFile file;
    ASSERT_TRUE(file.create(dir / "M010208.dat"));
    EXPECT_FALSE(file.commit());
    EXPECT_STREQ(file.failed_step(), "replace");
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

TEST(ResultFile, AFailureAtAnyCallLeavesTheEarlierFileAlone)
{
    // The steps of the calls in turn, where the earlier file exists: the
    // unnamed file, or the refused unnamed file and then the named one.
    const bool unnamed = test::unnamed_files_work(test::TempDir().path());
    std::vector<const char*> steps = unnamed ? std::vector<const char*>{"create"}
                                             : std::vector<const char*>{"create", "create"};
    if (::geteuid() == 0)
        steps.push_back("create");                                 // its owner
    for (const char* step : {"create", "write", "write", "write"}) // its mode, two writes, fsync
        steps.push_back(step);
    if (unnamed)
        steps.push_back("replace");               // its name
    for (const char* step : {"write", "replace"}) // close, rename
        steps.push_back(step);

    for (std::size_t call = 1; call <= steps.size(); ++call) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        const test::FailingCalls failing(static_cast<int>(call), EIO);
        ResultFile file(failing.calls());
        const bool ok = file.create(name) && file.write("new\n", 4) && file.write("more\n", 5) && file.commit();
        EXPECT_FALSE(ok) << "call " << call;
        EXPECT_STREQ(file.failed_step(), steps[call - 1]) << "call " << call;
        EXPECT_EQ(file.error(), EIO);
        EXPECT_EQ(read_file(name), "earlier\n") << "call " << call;
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << "call " << call;
    }
}

} // namespace
} // namespace varnel
