/*
 * Exercises how a result or a run's log comes to stand at its name on a POSIX system, and how it
 * is refused with the earlier contents left alone. A typical case plants something in a temporary
 * folder, takes a ResultFile through create, write and commit, then compares contents, mode, owner
 * and the folder's entries. Races and failures are staged by copying a table of system calls and
 * replacing single entries; those replacements keep their state in static members, which a test
 * sets before the run. Expectations often differ between root and an ordinary user, and cases
 * lacking what they need skip themselves.
 */
#include "platform/result_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/platform_posix.hpp"
#include "record/file_names.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;
using Refusal = ResultFile::Refusal;

// Plays the other user throughout and serves as a group id as well. It is the conventional id of
// the unprivileged user on Linux.
constexpr uid_t nobody = 65534;

// Looks at the entry itself through lstat, so a symbolic link is reported as a link and not as
// what it leads to. A failing call is recorded as a test failure, and the caller goes on with the
// zeroed structure.
struct stat stat_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

unsigned mode_of(const std::string& path)
{
    // The mask keeps the twelve permission bits, set-ID and sticky bits among them, and drops the
    // file type: 0100640 gives 0640.
    return stat_of(path).st_mode & 07777;
}

// One whole run in a single call. The first step that fails ends the chain, and the ResultFile is
// destroyed on return, so the caller looks at the folder after any clean-up its destructor does.
bool replace(const std::string& name, const std::string& contents,
             const platform::SystemCalls& calls = test::folder_calls())
{
    ResultFile file(calls);
    return file.create(name) && file.write(contents.data(), contents.size()) && file.commit();
}

// Runs `body` in a child process as the user nobody; returns what it
// returns, or -1 when the child could not become nobody.
int as_nobody(const std::function<int()>& body)
{
    // The child leaves through _exit on both of its paths. Returning instead would let a second
    // copy of the test runner carry on with the remaining tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user id last: once setuid has given up root, the process may no
        // longer change its groups or its group id.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so the call is repeated on
    // EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // 255 is set aside for the failed change of user, so a body has to return 0 to 254. A child
    // ended by a signal also yields -1.
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

// The table under which a new file has to take a hidden name. Tests that loop over it and
// folder_calls() check that both ways of making the new file give the same outcome.
const platform::SystemCalls& named_only = test::calls_without_unnamed_files();

// Two runs at the same name: one commits, the other is dropped halfway. The second must leave both
// the result and the list of names as the first left them.
TEST(ResultFile, ReplacesTheEarlierFileOnCommitOnly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    {
        ResultFile file(test::folder_calls());
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\n", 4));
        // Read between write and commit: the new line must not be visible at the name yet.
        EXPECT_EQ(read_file(name), "earlier\n");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});

    {
        // The inner scope ends this object without a commit, so its destructor has to get rid of
        // the unfinished file before the folder is listed.
        ResultFile file(test::folder_calls());
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("abandoned\n", 10));
    } // never committed
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

TEST(ResultFile, TheNewFileHasNoNameUntilItIsCommittedWhereTheSystemAllows)
{
    // The probe runs in a throwaway folder of its own, so whatever it creates cannot show up in
    // the listing checked below.
    if (!test::unnamed_files_work(test::TempDir().path()))
        GTEST_SKIP() << "the temporary folder's file system cannot make unnamed files";
    const TempDir dir;
    ResultFile file(test::folder_calls());
    ASSERT_TRUE(file.create(dir / "M010208.dat"));
    ASSERT_TRUE(file.write("new\n", 4));
    // Completely empty, so neither the result nor a hidden name exists while the data is already
    // written.
    EXPECT_EQ(dir.entries(), Names{});
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

// The calls of named_only, but with a random source that makes the k-th
// name drawn since reset() ".M010208.dat.kkkkkkkkkkkk.tmp", k from 0.
struct ScriptedDraws {
    // Counts the draws since reset(). The table is built once and shared by all cases, so a case
    // that skipped reset() would start at a later name than name(0).
    static inline int draws = 0;
    static void reset() { draws = 0; }
    static std::string name(int k)
    {
        // The string constructor repeats one character of the alphabet. With k = 1 all twelve
        // random places hold the alphabet's second character, which matches a buffer filled with
        // bytes of value 1.
        return ".M010208.dat." + std::string(new_file_random_characters, new_file_alphabet[static_cast<std::size_t>(k)])
               + ".tmp";
    }
    static const platform::SystemCalls& calls()
    {
        static const platform::SystemCalls scripted = [] {
            platform::SystemCalls c = test::calls_without_unnamed_files();
            c.random = [](void* buffer, std::size_t size) {
                // Fills the whole buffer with the current count and then steps it, so the first
                // call after reset() gives zeros, the second ones, and so on.
                std::memset(buffer, draws++, size);
                return 0;
            };
            return c;
        }();
        return scripted;
    }
};

// Each case occupies the first name that the scripted random source will draw, so create has to go
// on to the second. Whatever was planted is neither written through nor removed, unless it counts
// as a killed run's leftover.
TEST(ResultFile, WithoutUnnamedFilesTheNewFileTakesAHiddenNameThatWhatStandsBesideCannotBlock)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant; // puts something at the first name drawn
        // Depends on who runs the test and on the folder. Where locks are kept, an unlocked
        // regular file of the runner's own is a leftover at once; in a plain folder a file this
        // recent is left alone.
        bool swept;                                         // a killed run's leftover: removed once the run succeeds
    };
    const std::vector<Case> cases = {
        {"a longer leftover of a killed run",
         [](const std::string& path) { write_file(path, "a killed run's much longer result\n"); },
         !test::plain_folder()},
        {"a link to a file elsewhere",
         [](const std::string& path) { ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0); }, false},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
        {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false},
        {"another user's file",
         [root](const std::string& path) {
             write_file(path, "someone else's\n");
             // An ordinary user cannot give a file away, so there the planted file stays the
             // runner's own and is swept like any leftover. The flag of this case follows from
             // that.
             if (root) {
                 ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
             }
         },
         !root && !test::plain_folder()},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        // The names that earlier versions took in turn, each taken.
        for (int slot = 0; slot < 8; ++slot)
            write_file(dir / (".M010208.dat." + std::to_string(slot) + ".tmp"), "blocker\n");
        c.plant(dir / ScriptedDraws::name(0));
        // Taken after planting, so the list holds the earlier result, the eight blockers and the
        // planted entry. What the run adds or removes is measured against it.
        Names before = dir.entries();
        ScriptedDraws::reset();
        ResultFile file(ScriptedDraws::calls());
        ASSERT_TRUE(file.create(name)) << c.name << ": " << std::strerror(file.error());
        ASSERT_TRUE(file.write("new\n", 4));
        Names during = before;
        // With name(0) taken, the second draw supplies the hidden name. The list is sorted again
        // because the comparison with the folder's entries goes by order.
        during.push_back(ScriptedDraws::name(1));
        std::sort(during.begin(), during.end());
        EXPECT_EQ(dir.entries(), during) << c.name;
        ASSERT_TRUE(file.commit()) << c.name;
        EXPECT_EQ(read_file(name), "new\n") << c.name;
        if (c.swept)
            std::erase(before, ScriptedDraws::name(0));
        // After the commit name(1) is gone as well, having become the result. The eight blockers
        // stay, since a single digit is too short for the random part of a hidden name.
        EXPECT_EQ(dir.entries(), before) << c.name;
    }
}

// Twenty runs are open together before the first one commits. With named files, the first commit
// therefore happens while nineteen other hidden files lie in the folder, and removing any of those
// as leftovers would make a later commit fail.
TEST(ResultFile, ManyRunsOfOneDayAtOnceAllSucceed)
{
    for (const auto* calls : {&test::folder_calls(), &named_only}) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        // Held by pointer so that all the runs stay alive and unfinished at the same time.
        std::vector<std::unique_ptr<ResultFile>> runs;
        for (int k = 0; k < 20; ++k) {
            runs.push_back(std::make_unique<ResultFile>(*calls));
            ASSERT_TRUE(runs.back()->create(name)) << k << ": " << std::strerror(runs.back()->error());
            const std::string line = std::to_string(k) + "\n";
            ASSERT_TRUE(runs.back()->write(line.data(), line.size()));
        }
        // The commits go in order of k, which makes 19 the last one and its line the expected
        // contents.
        for (int k = 0; k < 20; ++k)
            EXPECT_TRUE(runs[static_cast<std::size_t>(k)]->commit()) << k;
        // The last to put its file in place wins.
        EXPECT_EQ(read_file(name), "19\n");
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    }
}

// Holds `path` as a live run holds its new file: open, with its lock.
class LiveRunFile {
public:
    explicit LiveRunFile(const std::string& path)
    {
        write_file(path, "live\n");
        // Opened for writing because a write lock needs a writable descriptor.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // Zeroed start and length mean from the first byte to the end of the file, however far it
        // grows. An open-file-description lock also requires the process id field to be zero.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // This kind of lock belongs to the open file and not to the process. An ordinary record
        // lock would not conflict with the sweep, which runs in this same process, and the file
        // would look abandoned.
        EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
    }
    // Closing the only descriptor releases the lock too.
    ~LiveRunFile() { ::close(fd_); }
    // A copy would close the same descriptor a second time, and the first close would already drop
    // the lock.
    LiveRunFile(const LiveRunFile&) = delete;
    LiveRunFile& operator=(const LiveRunFile&) = delete;

private:
    int fd_ = -1;
};

// Sets the time of the last change of `path`'s contents two hours back.
void age(const std::string& path)
{
    // Two hours lie well past the hour after which an untouched file counts as left behind in a
    // folder without locks.
    const std::time_t then = std::time(nullptr) - 2 * 60 * 60;
    const timespec times[2] = {{then, 0}, {then, 0}};
    // Does not follow a link, so the entry named is the one aged. The access time is set along
    // with the modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sorts a folder's entries into those a successful run must remove and those it must keep. The two
// lists depend on whether the folder keeps locks, because without them age alone decides.
TEST(ResultFile, ASuccessfulRunRemovesWhatKilledRunsLeftAndNothingElse)
{
    const TempDir dir;
    const bool root = ::geteuid() == 0;
    // Where the folder keeps no locks, only what nobody changed for an hour
    // is taken for a killed run's.
    const bool locks = !test::plain_folder();
    const std::string prefix = ".M010208.dat.";
    // Both names have the exact form of a hidden file: the prefix, twelve characters of the
    // alphabet and the ending.
    Names left{prefix + "0123456789uv.tmp", prefix + "gggggggggggg.tmp"};
    // Near misses: another result's prefix, a random part one character short, capitals, a letter
    // outside the alphabet, a single digit, something after the ending, and no random part at all.
    // The sweep has to match the whole pattern.
    Names kept{".H010208.dat.aaaaaaaaaaaa.tmp",
               prefix + "aaaaaaaaaaa.tmp",
               prefix + "AAAAAAAAAAAA.tmp",
               prefix + "wwwwwwwwwwww.tmp",
               prefix + "0.tmp",
               prefix + "aaaaaaaaaaaa.tmp.x",
               ".M010208.dat.tmp"};
    for (const std::string& name : left) {
        write_file(dir / name, "left\n");
        age(dir / name);
    }
    for (const std::string& name : kept)
        write_file(dir / name, "kept\n");
    // A recent unlocked file is a killed run's only where locks tell.
    write_file(dir / (prefix + "hhhhhhhhhhhh.tmp"), "recent\n");
    (locks ? left : kept).push_back(prefix + "hhhhhhhhhhhh.tmp");
    // Recent and locked, so it is kept under either rule.
    const LiveRunFile live(dir / (prefix + "bbbbbbbbbbbb.tmp"));
    kept.push_back(prefix + "bbbbbbbbbbbb.tmp");
    const LiveRunFile old_live(dir / (prefix + "iiiiiiiiiiii.tmp"));
    // Has to follow the constructor, which writes the file and would make it recent again. Now the
    // two rules disagree: the lock says a run is alive, the age says it was abandoned.
    age(dir / (prefix + "iiiiiiiiiiii.tmp"));
    (locks ? kept : left).push_back(prefix + "iiiiiiiiiiii.tmp");
    // The link bears a fitting name and leads to a real leftover. It must survive even though the
    // file it points to is removed, which leaves it dangling.
    ASSERT_EQ(::symlink(left[0].c_str(), (dir / (prefix + "cccccccccccc.tmp")).c_str()), 0);
    kept.push_back(prefix + "cccccccccccc.tmp");
    ASSERT_EQ(::mkdir((dir / (prefix + "dddddddddddd.tmp")).c_str(), 0700), 0);
    kept.push_back(prefix + "dddddddddddd.tmp");
    // A FIFO under a fitting name. Opening one in the ordinary way would wait for a partner, so
    // the sweep also has to get past it without hanging.
    ASSERT_EQ(::mkfifo((dir / (prefix + "eeeeeeeeeeee.tmp")).c_str(), 0600), 0);
    kept.push_back(prefix + "eeeeeeeeeeee.tmp");
    if (root) {
        write_file(dir / (prefix + "ffffffffffff.tmp"), "someone else's\n");
        // Aged before it is given away, so that the owner alone is what keeps it from being taken
        // for a leftover.
        age(dir / (prefix + "ffffffffffff.tmp"));
        ASSERT_EQ(::chown((dir / (prefix + "ffffffffffff.tmp")).c_str(), nobody, nobody), 0);
        kept.push_back(prefix + "ffffffffffff.tmp");
    }

    // The sweep is part of a run that succeeds, so one ordinary replacement is enough to set it
    // off.
    ASSERT_TRUE(replace(dir / "M010208.dat", "new\n"));
    Names expected = kept;
    expected.push_back("M010208.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

// One LeftoverSweep is shared by several results, as in a run over many days. It looks through a
// folder at the first result and does not do so again at the second.
TEST(ResultFile, ARunLooksThroughEachFolderForLeftoversOnce)
{
    const TempDir dir;
    // Belongs to another result than the first one written. With a shared sweep that does not
    // protect it, whereas a run without one keeps such a file.
    const std::string leftover = dir / ".H010208.dat.aaaaaaaaaaaa.tmp";
    write_file(leftover, "left\n");
    age(leftover);
    LeftoverSweep sweep;
    const auto run = [&](const std::string& result) {
        ResultFile file(test::folder_calls(), &sweep);
        return file.create(dir / result) && file.write("new\n", 4) && file.commit();
    };
    ASSERT_TRUE(run("M010208.dat"));
    // What a run killed meanwhile left is found by the next run, not by
    // a later day of this one.
    const std::string later = dir / ".H010208.dat.bbbbbbbbbbbb.tmp";
    write_file(later, "left later\n");
    // Aged as well, so that it would qualify for removal if the folder were looked through a
    // second time.
    age(later);
    ASSERT_TRUE(run("H010208.dat"));
    // The first leftover is gone and the later one still stands, which shows one look and no more.
    EXPECT_EQ(dir.entries(), (Names{".H010208.dat.bbbbbbbbbbbb.tmp", "H010208.dat", "M010208.dat"}));
}

// A refused run has to leave the leftovers alone both beside the link and in the folder it leads
// to, since clearing up belongs to success.
TEST(ResultFile, AFailedRunRemovesNothing)
{
    const TempDir dir;
    write_file(dir / ".M010208.dat.0.tmp", "left\n");
    ASSERT_EQ(::mkdir((dir / "d2").c_str(), 0755), 0);
    // This is what the pattern of a dot, the name and a numbered ending gives when the name is
    // empty, as it would be if the part after the slash of "d2/" were taken for the file's name.
    write_file(dir / "d2/..0.tmp", "someone's\n");
    write_file(dir / "d2/.M010208.dat.0.tmp", "someone's\n");
    // The trailing slash makes the link lead to a folder explicitly, so the refusal is EISDIR at
    // the step "replace".
    ASSERT_EQ(::symlink("d2/", (dir / "M010208.dat").c_str()), 0);
    ResultFile file(test::folder_calls());
    EXPECT_FALSE(file.create(dir / "M010208.dat"));
    EXPECT_STREQ(file.failed_step(), "replace");
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_EQ(dir.entries(), (Names{".M010208.dat.0.tmp", "M010208.dat", "d2"}));
    EXPECT_EQ(TempDir::entries_of(dir / "d2"), (Names{"..0.tmp", ".M010208.dat.0.tmp"}));
}

TEST(ResultFile, ANewFileGetsThePermissionsOfANewlyCreatedFile)
{
    const TempDir dir;
    for (const unsigned mask : {022u, 077u, 0u}) {
        // The mask goes into the name in decimal: 022 gives H0102018.dat and 077 gives
        // H0102063.dat, so no round replaces another's file and inherits its mode.
        const std::string name = dir / ("H01020" + std::to_string(mask) + ".dat");
        // The mask belongs to the whole process. The old one is put back before anything is
        // asserted, so a failure here cannot change the modes in later tests.
        const mode_t saved = ::umask(static_cast<mode_t>(mask));
        const bool ok = replace(name, "new\n");
        ::umask(saved);
        ASSERT_TRUE(ok);
        // 0666 less the mask: 022 leaves 0644, 077 leaves 0600, and 0 leaves 0666.
        EXPECT_EQ(mode_of(name), 0666u & ~mask);
    }
}

// Goes through several modes under both ways of making the new file. The mode must come through
// unchanged whether the file was replaced or refused.
TEST(ResultFile, AReplacedFileKeepsItsPermissionsAndOwner)
{
    const bool root = ::geteuid() == 0;
    for (const auto* calls : {&test::folder_calls(), &named_only}) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        // The set-user-ID and set-group-ID bits survive only where the
        // owner is given back before the mode.
        for (const unsigned mode : {0600u, 0640u, 0444u, 0775u, 06754u}) {
            ::unlink(name.c_str());
            write_file(name, "earlier\n");
            if (root) {
                // Done before the chmod below, because a change of owner clears the set-ID bits of
                // a regular file.
                ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
            }
            ASSERT_EQ(::chmod(name.c_str(), mode), 0);
            // A result that the runner may not write is refused, as the
            // replaced programs' open refused it; root may write any.
            const bool writable = root || (mode & S_IWUSR) != 0;
            ResultFile file(*calls);
            const bool done = file.create(name) && file.write("new\n", 4) && file.commit();
            EXPECT_EQ(done, writable) << std::oct << mode;
            if (!writable) {
                EXPECT_STREQ(file.failed_step(), "replace");
                EXPECT_EQ(file.error(), EACCES);
            }
            EXPECT_EQ(read_file(name), writable ? "new\n" : "earlier\n") << std::oct << mode;
            EXPECT_EQ(mode_of(name), mode) << std::oct << mode;
            EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
            if (root) {
                EXPECT_EQ(stat_of(name).st_uid, nobody);
                EXPECT_EQ(stat_of(name).st_gid, nobody);
            }
        }
    }
}

// The calls of folder_calls(), but with a change of owner refused as an
// ordinary user's is (EPERM), or as one that this user namespace does not
// map (EINVAL); with `group_kept`, a change of the group alone is allowed,
// as for a group of the runner's own.
template <int error, bool group_kept> const platform::SystemCalls& refusing_owner()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls c = test::folder_calls();
        c.fchown = [](int fd, unsigned owner, unsigned group) {
            // An owner of -1 tells fchown to leave the owner as it is, which marks a request for
            // the group alone. It is passed on to the real call.
            if (group_kept && owner == static_cast<unsigned>(-1))
                return test::folder_calls().fchown(fd, owner, group);
            errno = error;
            return -1;
        };
        return c;
    }();
    return calls;
}

// A set-ID bit makes sense only with the identity it was set for. The set-user-ID bit goes
// whenever the owner cannot be restored, and the set-group-ID bit stays only if the group could
// be.
TEST(ResultFile, AnOwnerThatCannotBeGivenBackLeavesTheRunnersFileWithoutItsSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the earlier file to another owner";
    struct Case {
        const char* name;
        const platform::SystemCalls& calls;
        gid_t group;   // the new file's afterwards
        unsigned mode; // the new file's afterwards
    };
    // From 06755, losing both identities leaves 0755. When the group is given back, only 04000 is
    // dropped and 02755 remains.
    const Case cases[] = {
        {"an owner not mapped", refusing_owner<EINVAL, false>(), 0, 0755},
        {"an owner not mapped, the group given", refusing_owner<EINVAL, true>(), nobody, 02755},
        {"an owner refused, the group given", refusing_owner<EPERM, true>(), nobody, 02755},
        {"an owner and a group refused", refusing_owner<EPERM, false>(), 0, 0755},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(name.c_str(), 06755), 0);
        ASSERT_TRUE(replace(name, "new\n", c.calls)) << c.name;
        EXPECT_EQ(read_file(name), "new\n") << c.name;
        EXPECT_EQ(stat_of(name).st_uid, 0u) << c.name;
        EXPECT_EQ(stat_of(name).st_gid, c.group) << c.name;
        EXPECT_EQ(mode_of(name), c.mode) << c.name;
    }
}

// The same rule as above, with a real kernel refusal in place of a staged one: the child runs in a
// user namespace where the earlier owner has no id.
TEST(ResultFile, InAUserNamespaceThatDoesNotMapTheEarlierOwnerTheNewFileStaysTheRunners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another owner";
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
    // Open to everyone because root inside the namespace has no privilege over a file whose owner
    // is not mapped there. It has to be allowed to write the file as any other user would.
    ASSERT_EQ(::chmod(name.c_str(), 06777), 0);
    // Empties the buffered streams, so the child does not start with a copy of output still
    // pending in the parent.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root maps to root alone, so nobody's files have an owner that
        // cannot be named here.
        const auto write_map = [](const char* file, const char* text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        // The order matters: a process without privilege in the parent namespace may write its
        // group map only after setgroups has been denied. The map "0 0 1" means inside id 0,
        // outside id 0, one id long.
        if (::unshare(CLONE_NEWUSER) != 0 || !write_map("/proc/self/setgroups", "deny")
            || !write_map("/proc/self/uid_map", "0 0 1") || !write_map("/proc/self/gid_map", "0 0 1"))
            ::_exit(200);
        ResultFile file(test::folder_calls());
        ::_exit(file.create(name) && file.write("new\n", 4) && file.commit() ? 0 : 1);
    }
    // 200 stands for a namespace that could not be set up and leads to a skip, while 1 means that
    // the run itself failed.
    const int status = test::wait_for_end(pid).status;
    if (status == 200)
        GTEST_SKIP() << "cannot make a user namespace here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(stat_of(name).st_uid, 0u);
    // 06777 without its two set-ID bits, since neither nobody's user id nor its group could be
    // given back.
    EXPECT_EQ(mode_of(name), 0777u);
}

// An access control list in the form the kernel keeps it: a version, then
// entries of a tag, permissions and an id.
std::string access_list(const std::vector<std::array<std::uint32_t, 3>>& entries)
{
    std::string list;
    const auto put = [&list](std::uint32_t value, int bytes) {
        // Low byte first whatever the machine's own order: the value 0x10 in two bytes becomes 10
        // 00.
        for (int i = 0; i < bytes; ++i)
            list += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return list;
}

// Any failure reads as "(none)", including a value longer than the buffer, so values compared
// through this have to stay within 256 bytes.
std::string attribute_of(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// Attributes describing who may use the file or what the user noted about it move to the new file.
// Those that vouch for the old contents must not, because the contents are new.
TEST(ResultFile, AReplacedFileKeepsItsAccessListAndUserAttributesButNoTrustOfItsContents)
{
    const bool root = ::geteuid() == 0;
    // Fills the id field of entries that name no particular user or group.
    constexpr std::uint32_t any = 0xFFFFFFFF;
    // rw for the owner, r for nobody, r for the group, mask r, none for others.
    const std::string acl = access_list({{1, 6, any}, {2, 4, nobody}, {4, 4, any}, {0x10, 4, any}, {0x20, 0, any}});
    struct Attribute {
        const char* name;
        std::string value;
        // Whether the new file must have the value; if not, the attribute has to be absent
        // altogether.
        bool carried;
        bool needs_root;
    };
    const Attribute attributes[] = {
        {"system.posix_acl_access", acl, true, false},
        {"user.calibration", "run 7", true, false},
        {"trusted.origin", "kept by the system", false, true},
        {"security.capability",
         std::string("\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                     "\x00\x00",
                     20),
         false, true},
    };
    for (const auto* calls : {&test::folder_calls(), &named_only}) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        // Precedes the access list on purpose: once a file has one, chmod changes the list's mask
        // instead of the owning group's entry.
        ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
        std::vector<const Attribute*> set;
        for (const Attribute& a : attributes) {
            if (a.needs_root && !root)
                continue;
            // A file system may support some kinds and not others, so an unsupported one is passed
            // over. Any other error fails the test, and only those really set are checked later.
            if (::lsetxattr(name.c_str(), a.name, a.value.data(), a.value.size(), 0) != 0) {
                ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << a.name << ": " << std::strerror(errno);
                continue;
            }
            set.push_back(&a);
        }
        if (set.empty())
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        // Read after the list is in place, since setting an access list rewrites the permission
        // bits.
        const unsigned mode = mode_of(name);
        ASSERT_TRUE(replace(name, "new\n", *calls));
        EXPECT_EQ(read_file(name), "new\n");
        EXPECT_EQ(mode_of(name), mode);
        for (const Attribute* a : set)
            EXPECT_EQ(attribute_of(name, a->name), a->carried ? a->value : "(none)") << a->name;
    }
}

// A file created in a folder with a default access list receives one of its own. The new file must
// lose it again when the earlier result had none, or replacing would widen who may read or write.
TEST(ResultFile, AResultWithoutAnAccessListGainsNoneFromItsFoldersDefault)
{
    constexpr std::uint32_t any = 0xFFFFFFFF;
    // New files in the folder: rw for the owner and for nobody, r for the group.
    const std::string fallback =
        access_list({{1, 6, any}, {2, 6, nobody}, {4, 4, any}, {0x10, 6, any}, {0x20, 0, any}});
    for (const auto* calls : {&test::folder_calls(), &named_only}) {
        const TempDir dir;
        if (::setxattr(dir.path().c_str(), "system.posix_acl_default", fallback.data(), fallback.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system keeps no access lists: " << std::strerror(errno);
        const std::string earlier = dir / "M010208.dat";
        write_file(earlier, "earlier\n");
        // The earlier file was itself made in this folder and has picked up the default, so its
        // list is removed to get a result without one.
        ASSERT_EQ(::removexattr(earlier.c_str(), "system.posix_acl_access"), 0);
        ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);
        ASSERT_TRUE(replace(earlier, "new\n", *calls));
        EXPECT_EQ(attribute_of(earlier, "system.posix_acl_access"), "(none)");
        // Another sign of a leftover list would be the group bits, which then show its mask: the
        // default above would put rw there instead of r.
        EXPECT_EQ(mode_of(earlier), 0640u);
        // A new result takes the folder's default, as any new file does.
        const std::string fresh = dir / "H010208.dat";
        ASSERT_TRUE(replace(fresh, "new\n", *calls));
        EXPECT_NE(attribute_of(fresh, "system.posix_acl_access"), "(none)");
    }
}

// The calls of folder_calls(), but for a folder whose flags say that it
// only lets names be added, as `chattr +a` makes it.
const platform::SystemCalls& calls_in_an_append_only_folder()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls c = test::folder_calls();
        c.folder_flags = [](int, int* flags) {
            *flags = 0x20; // FS_APPEND_FL
            return 0;
        };
        return c;
    }();
    return calls;
}

// Where names can be added but not removed or replaced, a result may appear only complete and at
// its final name. The three attempts cover an earlier result, the same in a dry run, and a new
// result.
TEST(ResultFile, InAnAppendOnlyFolderAResultIsOnlyEverAddedWhole)
{
    const bool unnamed = test::unnamed_files_work(test::TempDir().path());
    const TempDir dir;
    // An earlier result cannot be replaced there: refused before any work.
    write_file(dir / "M010208.dat", "earlier\n");
    ResultFile refused(calls_in_an_append_only_folder());
    EXPECT_FALSE(refused.create(dir / "M010208.dat"));
    EXPECT_STREQ(refused.failed_step(), "replace");
    EXPECT_EQ(refused.refusal(), Refusal::append_only);
    EXPECT_EQ(refused.reason("010208.txt"), "its folder only lets files be added (append-only or immutable)");
    ResultFile judged(calls_in_an_append_only_folder());
    EXPECT_FALSE(judged.judge(dir / "M010208.dat", dir / "010208.txt"));
    EXPECT_EQ(judged.refusal(), Refusal::append_only);
    // A new one is added at its name once complete, where it can be made
    // without a name; a hidden one would stay there for good.
    ResultFile added(calls_in_an_append_only_folder());
    const bool created = added.create(dir / "H010208.dat");
    // Without unnamed files the run would need a hidden name that it could not remove or rename
    // afterwards, so create has to refuse.
    EXPECT_EQ(created, unnamed);
    if (created) {
        ASSERT_TRUE(added.write("new\n", 4));
        // The data is written already, yet nothing new shows in the folder.
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
        ASSERT_TRUE(added.commit());
        EXPECT_EQ(read_file(dir / "H010208.dat"), "new\n");
    } else {
        EXPECT_STREQ(added.failed_step(), "create");
        EXPECT_EQ(added.refusal(), Refusal::append_only);
    }
    EXPECT_EQ(read_file(dir / "M010208.dat"), "earlier\n");
    EXPECT_EQ(dir.entries().size(), created ? 2u : 1u);
}

// A link into /proc/self/fd stands for a descriptor someone has open. Pipes and devices are
// written into directly, while a regular file reached that way is refused.
TEST(ResultFile, ALinkThroughProcIsWrittenIntoOnlyForAFifoOrADevice)
{
    if (::access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "no /proc here";
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    // Points the result's name at one of this process's descriptors, for example /proc/self/fd/7.
    // The earlier link is removed first because symlink does not overwrite.
    const auto link_to = [&](int fd) {
        ::unlink(name.c_str());
        ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name.c_str()), 0);
    };
    // A pipe, as standard output piped on to another program.
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    link_to(pipe_ends[1]);
    ASSERT_TRUE(replace(name, "new\n"));
    // Zeroed and larger than the four bytes expected, so the text is still terminated when it is
    // compared as a string.
    char got[8] = {};
    EXPECT_EQ(::read(pipe_ends[0], got, sizeof got), 4);
    EXPECT_STREQ(got, "new\n");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // A device.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    link_to(null);
    EXPECT_TRUE(replace(name, "new\n"));
    ::close(null);
    // A file, as standard output sent to one: replacing it would leave its
    // opener writing to a file without a name.
    write_file(dir / "log", "the log\n");
    // Opened for appending, as a shell does for ">>", and kept open during the attempt so that the
    // link has something to lead to.
    const int log = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    link_to(log);
    ResultFile file(test::folder_calls());
    EXPECT_FALSE(file.create(name));
    EXPECT_EQ(file.refusal(), Refusal::through_proc);
    ::close(log);
    EXPECT_EQ(read_file(dir / "log"), "the log\n");
    EXPECT_EQ(dir.entries(), (Names{"M010208.dat", "log"}));
}

// The log of an archive run is judged as a result's name is, but written
// in place: made where nothing stands, emptied where the runner's file
// does, and never what appeared at the name since the look.
TEST(LogFile, IsMadeOrEmptiedOnlyWhereTheRulesOfAResultsNameAllow)
{
    enum class Planted {
        nothing,
        file,
        link,
        fifo_without_reader,
        fifo_with_reader,
        socket,
        folder,
        proc_file,
        device
    };
    struct Case {
        const char* name;
        Planted what;
        const char* refusal; // "" where the log is written
    };
    const Case cases[] = {
        {"nothing at the name", Planted::nothing, ""},
        {"an earlier log", Planted::file, ""},
        {"a link to an earlier log", Planted::link, ""},
        {"a FIFO that a program reads", Planted::fifo_with_reader, ""},
        {"a device", Planted::device, ""},
        {"a FIFO that nobody reads", Planted::fifo_without_reader, "it is a FIFO that no program reads"},
        {"a socket", Planted::socket, "it is a socket"},
        {"a folder", Planted::folder, "Is a directory"},
        {"a link of /proc to a file open elsewhere", Planted::proc_file,
         "it leads through /proc to a file that is open elsewhere, not to a FIFO or a device"},
    };
    for (const Case& c : cases) {
        if (c.what == Planted::proc_file && ::access("/proc/self/fd", F_OK) != 0) {
            // Said aloud instead of skipped, because a skip would end the whole test along with
            // the cases still to come.
            std::cout << "left out without /proc: " << c.name << "\n";
            continue;
        }
        const TempDir dir;
        const std::string name = dir / "run.log";
        // Longer than the line written later, so a log that was overwritten without being emptied
        // would show its old tail.
        const std::string earlier = "an earlier log, longer than the new one\n";
        // A descriptor that must stay open while the log is opened: the FIFO's reader, the socket,
        // or the file behind the /proc link. It stays -1 in the other cases.
        int held = -1;
        switch (c.what) {
        case Planted::nothing:
            break;
        case Planted::file:
            write_file(name, earlier);
            break;
        case Planted::link:
            write_file(dir / "old.log", earlier);
            ASSERT_EQ(::symlink("old.log", name.c_str()), 0);
            break;
        case Planted::fifo_with_reader:
        case Planted::fifo_without_reader:
            ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
            // The reader has to exist before the log is opened, and without O_NONBLOCK this open
            // would itself wait for a writer.
            if (c.what == Planted::fifo_with_reader)
                held = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            break;
        case Planted::socket: {
            held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // A socket's path has a small fixed size in the address, and the terminating zero has
            // to fit too. The check is strict for that reason, and the copy takes one byte more
            // than the name.
            ASSERT_LT(name.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
            // Binding is what creates the socket entry at the name.
            ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Planted::folder:
            ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
            break;
        case Planted::proc_file:
            write_file(dir / "other.log", earlier);
            held = ::open((dir / "other.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(held)).c_str(), name.c_str()), 0);
            break;
        case Planted::device:
            ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0);
            break;
        }
        // Fixes the mask for the time of the open, so a newly made log has the predictable mode
        // 0644. It is put back before the checks.
        const mode_t umask = ::umask(022);
        LogFile log;
        const bool opened = log.look(name) && log.open();
        ::umask(umask);
        // One comparison covers both outcomes: an opened log counts as an empty reason, which is
        // how the table marks the cases to be written.
        EXPECT_EQ(opened ? "" : log.reason(), std::string(c.refusal)) << c.name;
        if (opened) {
            // Returns 0 on success and adds the line end itself: the ten characters here arrive as
            // eleven bytes.
            EXPECT_EQ(log.write_line("day\tresult"), 0) << c.name;
        }
        switch (c.what) {
        case Planted::nothing:
            EXPECT_EQ(read_file(name), "day\tresult\n") << c.name;
            EXPECT_EQ(mode_of(name), 0644u) << c.name;
            break;
        case Planted::file:
            EXPECT_EQ(read_file(name), "day\tresult\n") << c.name;
            break;
        case Planted::link:
            EXPECT_EQ(read_file(dir / "old.log"), "day\tresult\n") << c.name;
            // The log is written through the link, which stays a link.
            EXPECT_TRUE(S_ISLNK(stat_of(name).st_mode)) << c.name;
            break;
        case Planted::fifo_with_reader: {
            char got[32] = {};
            EXPECT_EQ(::read(held, got, sizeof got), 11) << c.name;
            EXPECT_STREQ(got, "day\tresult\n") << c.name;
            break;
        }
        case Planted::proc_file:
            EXPECT_EQ(read_file(dir / "other.log"), earlier) << c.name;
            break;
        default:
            break;
        }
        if (held >= 0)
            ::close(held);
    }
}

// The look and the open are two steps, and another program may act between them. The open has to
// notice a file that is new or a different one, and must not empty it.
TEST(LogFile, WhatAppearsAtTheNameBetweenTheLookAndTheOpenIsNotTaken)
{
    const TempDir dir;
    const std::string name = dir / "run.log";
    // Nothing stood there at the look; a file does at the open.
    {
        LogFile log;
        ASSERT_TRUE(log.look(name));
        // Comes after a look that found nothing, so the open must insist on creating the file
        // itself.
        write_file(name, "planted\n");
        EXPECT_FALSE(log.open());
        EXPECT_EQ(log.reason(), "another program changed what stands at the name during the run");
        EXPECT_EQ(read_file(name), "planted\n");
    }
    // Another file was put in place of the one judged.
    {
        // This look judges the file that the first block left at the name.
        LogFile log;
        ASSERT_TRUE(log.look(name));
        write_file(dir / "other", "other\n");
        // The rename leaves the name as it was but puts a different file behind it, so comparing
        // names alone would not reveal the change.
        ASSERT_EQ(::rename((dir / "other").c_str(), name.c_str()), 0);
        EXPECT_FALSE(log.open());
        EXPECT_EQ(log.reason(), "another program changed what stands at the name during the run");
        EXPECT_EQ(read_file(name), "other\n");
    }
}

// The log follows the same rule as a result in a sticky folder that all may write. Here root is
// both the runner and the folder's owner, and nobody is the stranger.
TEST(LogFile, InASharedFolderOnlyTheRunnersAndTheFolderOwnersEntriesAreUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant entries of another user";
    struct Case {
        const char* name;
        bool link; // a link to a file elsewhere, or a file
        uid_t owner;
        bool used;
    };
    const Case cases[] = {
        {"another user's link", true, nobody, false},
        {"another user's file", false, nobody, false},
        {"the runner's own link", true, 0, true},
        {"the runner's own file", false, 0, true},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string shared = dir / "shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
        // mkdir applies the process's mask to its mode, so the sticky and write bits are set
        // explicitly.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        write_file(dir / "secret", "root's\n");
        const std::string name = shared + "/run.log";
        if (c.link) {
            ASSERT_EQ(::symlink((dir / "secret").c_str(), name.c_str()), 0);
        } else {
            write_file(name, "planted\n");
            ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
        }
        // Changes the owner of the link itself. An ordinary chown would follow it and give away
        // the file it leads to.
        ASSERT_EQ(::lchown(name.c_str(), c.owner, c.owner), 0);
        LogFile log;
        const bool opened = log.look(name) && log.open();
        EXPECT_EQ(opened, c.used) << c.name;
        if (!opened) {
            EXPECT_EQ(log.reason(), "Permission denied") << c.name;
        }
        // An accepted log was opened and thereby emptied, with no line written, hence "". A
        // refused link leaves "root's", and a refused file leaves "planted".
        EXPECT_EQ(read_file(c.link ? dir / "secret" : name), c.used ? "" : c.link ? "root's\n" : "planted\n") << c.name;
    }
}

// The link at the result's name is resolved step by step, also through other links and linked
// folders. The new file goes beside the final target, and the name itself remains a link.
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
        {"through a linked folder", "linked/archive.dat", "sub/archive.dat", true},
        {"up and down again", "sub/../sub/./archive.dat", "sub/archive.dat", true},
        {"through a link to its own folder", "here/sub/archive.dat", "sub/archive.dat", true},
        {"leading nowhere yet", "sub/new.dat", "sub/new.dat", false},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        // These three links are made for every case, whether it uses them or not, so the folder
        // looks alike throughout.
        ASSERT_EQ(::symlink("archive.dat", (dir / "second").c_str()), 0);
        ASSERT_EQ(::symlink("sub", (dir / "linked").c_str()), 0);
        ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
        // Left out for the target that does not exist yet: there the run has to create the file
        // that the link names.
        if (c.target_exists)
            write_file(dir / c.target, "earlier\n");
        ASSERT_EQ(::symlink(c.link, (dir / "M010208.dat").c_str()), 0);
        EXPECT_TRUE(replace(dir / "M010208.dat", "new\n")) << c.name;
        EXPECT_TRUE(S_ISLNK(stat_of(dir / "M010208.dat").st_mode)) << c.name;
        EXPECT_EQ(read_file(dir / c.target), "new\n") << c.name;
        // The search from position 0 tests for the prefix "sub/". A target there means exactly one
        // entry in the folder below, otherwise none, so a hidden file left in either case would
        // show.
        EXPECT_EQ(test::TempDir::entries_of(dir / "sub").size(), std::string(c.target).rfind("sub/", 0) == 0 ? 1u : 0u)
            << c.name;
    }
}

// Paths that cannot end at a file must fail with the matching error and change nothing, in a real
// run and in a dry run alike.
TEST(ResultFile, NamesThatLeadNowhereAFileCouldBeFailCleanly)
{
    struct Case {
        const char* link; // what the link at M010208.dat holds, or "" for a folder there
        int error;
        const char* step;
    };
    // The step tells the two kinds apart: "replace" where a folder stands at the end of the path,
    // "create" where the path cannot be followed to its end.
    const Case cases[] = {
        {"M010208.dat", ELOOP, "create"},     {"missing/folder.dat", ENOENT, "create"},
        {"sub", EISDIR, "replace"},           {"sub/", EISDIR, "replace"},
        {"sub/..", EISDIR, "replace"},        {".", EISDIR, "replace"},
        {"archive.dat/x", ENOTDIR, "create"}, {"", EISDIR, "replace"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        write_file(dir / "archive.dat", "earlier\n");
        // An empty string cannot be the content of a symbolic link, so it is free to mark the case
        // of a real folder at the name.
        if (*c.link == '\0') {
            ASSERT_EQ(::mkdir((dir / "M010208.dat").c_str(), 0755), 0);
        } else {
            ASSERT_EQ(::symlink(c.link, (dir / "M010208.dat").c_str()), 0);
        }
        ResultFile file(test::folder_calls());
        EXPECT_FALSE(file.create(dir / "M010208.dat")) << c.link;
        EXPECT_STREQ(file.failed_step(), c.step) << c.link;
        EXPECT_EQ(file.error(), c.error) << c.link << ": " << std::strerror(file.error());
        // A dry run's judgement says the same.
        ResultFile judged(test::folder_calls());
        EXPECT_FALSE(judged.judge(dir / "M010208.dat", dir / "010208.txt")) << c.link;
        EXPECT_STREQ(judged.failed_step(), c.step) << c.link;
        EXPECT_EQ(judged.error(), c.error) << c.link;
        // Exactly the planted entries, so no hidden file was left by the failed attempt.
        EXPECT_EQ(dir.entries(), (Names{"M010208.dat", "archive.dat", "sub"})) << c.link;
        EXPECT_EQ(TempDir::entries_of(dir / "sub"), Names{}) << c.link;
        EXPECT_EQ(read_file(dir / "archive.dat"), "earlier\n");
    }
}

// In a sticky folder that all may write, as /tmp, what another user put
// at the name is not followed or replaced; what the runner or the folder's
// owner put there is.
TEST(ResultFile, InASharedFolderOnlyTheRunnersAndTheFolderOwnersEntriesAreUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant entries of another user";
    enum class Planted { link_out, dangling_link, file, fifo, folder_link };
    struct Case {
        const char* name;
        Planted what;
        uid_t owner;        // of the planted entry
        uid_t folder_owner; // of the shared folder
        bool used;
        // Defaults to a shared folder, sticky and writable by all. The last two cases give their
        // own mode, each taking away one of the two conditions.
        unsigned folder_mode = 01777;
    };
    const Case cases[] = {
        {"another user's link", Planted::link_out, nobody, 0, false},
        {"another user's dangling link", Planted::dangling_link, nobody, 0, false},
        {"another user's file", Planted::file, nobody, 0, false},
        {"another user's FIFO", Planted::fifo, nobody, 0, false},
        {"the runner's own link", Planted::link_out, 0, 0, true},
        {"the runner's own dangling link", Planted::dangling_link, 0, 0, true},
        {"the runner's own file", Planted::file, 0, 0, true},
        {"a link of the folder's owner", Planted::link_out, nobody, nobody, true},
        {"a file of the folder's owner", Planted::file, nobody, nobody, true},
        // A link in the middle of the path is judged as one at its end.
        {"another user's link to a folder", Planted::folder_link, nobody, 0, false},
        {"the runner's own link to a folder", Planted::folder_link, 0, 0, true},
        // Only a folder that all may write and that is sticky is shared so.
        {"another user's link in a sticky folder only a group may write", Planted::link_out, nobody, 0, true, 01775},
        {"another user's link in a folder all may write, not sticky", Planted::link_out, nobody, 0, true, 0777},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string shared = dir / "shared";
        const std::string secret = dir / "secret";
        ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
        // Set again after mkdir, whose mode is cut by the process's mask.
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
        write_file(secret + "/passwd", "root's\n");
        // With a linked folder the planted entry is the middle part of the path, "sub", and the
        // result's name lies behind it. In the other cases the planted entry and the name are the
        // same.
        const std::string name = shared + (c.what == Planted::folder_link ? "/sub/M010208.dat" : "/M010208.dat");
        const std::string planted = c.what == Planted::folder_link ? shared + "/sub" : name;
        switch (c.what) {
        case Planted::link_out:
            ASSERT_EQ(::symlink((secret + "/passwd").c_str(), name.c_str()), 0);
            break;
        case Planted::dangling_link:
            ASSERT_EQ(::symlink((secret + "/new").c_str(), name.c_str()), 0);
            break;
        case Planted::file:
            write_file(name, "planted\n");
            ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
            break;
        case Planted::fifo:
            ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
            break;
        case Planted::folder_link:
            ASSERT_EQ(::symlink(secret.c_str(), planted.c_str()), 0);
            break;
        }
        // Acts on the link itself, so the file in the private folder keeps its owner.
        ASSERT_EQ(::lchown(planted.c_str(), c.owner, c.owner), 0);

        // A dry run judges by the same rules, but cannot tell whether a
        // FIFO has a reader.
        ResultFile judged(test::folder_calls());
        // A dry run accepts or refuses exactly as the table says, because the FIFO listed here
        // belongs to another user and is refused for that alone.
        EXPECT_EQ(judged.judge(name, dir / "010208.txt"), c.used) << c.name;
        if (!c.used) {
            EXPECT_EQ(judged.reason("010208.txt"), "Permission denied") << c.name;
        }
        ResultFile file(test::folder_calls());
        const bool ok = file.create(name) && file.write("new\n", 4) && file.commit();
        if (c.what == Planted::fifo) {
            EXPECT_FALSE(ok) << c.name;
            // Another user's FIFO is turned down by its owner, before the question of a reader
            // arises, so the special refusal stays none and the error is EACCES.
            EXPECT_EQ(file.refusal(), c.used ? Refusal::no_reader : Refusal::none) << c.name;
        } else {
            EXPECT_EQ(ok, c.used) << c.name;
        }
        if (!c.used) {
            EXPECT_STREQ(file.failed_step(), "replace") << c.name;
            EXPECT_EQ(file.error(), EACCES) << c.name;
            EXPECT_EQ(file.reason("010208.txt"), "Permission denied");
            EXPECT_EQ(stat_of(planted).st_uid, c.owner) << c.name;
        }
        // Where a write would arrive if the planted entry were followed; for a plain file or a
        // FIFO that is the name itself.
        const std::string leads_to = c.what == Planted::link_out        ? secret + "/passwd"
                                     : c.what == Planted::dangling_link ? secret + "/new"
                                     : c.what == Planted::folder_link   ? secret + "/M010208.dat"
                                                                        : name;
        const bool replaced = c.used && c.what != Planted::fifo;
        if (c.what == Planted::folder_link) {
            EXPECT_EQ(TempDir::entries_of(secret), replaced ? (Names{"M010208.dat", "passwd"}) : Names{"passwd"})
                << c.name;
            if (replaced) {
                EXPECT_EQ(read_file(leads_to), "new\n") << c.name;
            }
        } else if (c.what == Planted::dangling_link && !replaced) {
            // The target of the dangling link must not have been created, so the private folder
            // still holds just the one file.
            EXPECT_EQ(TempDir::entries_of(secret), Names{"passwd"}) << c.name;
        } else if (c.what != Planted::fifo) {
            EXPECT_EQ(read_file(leads_to), replaced                  ? "new\n"
                                           : c.what == Planted::file ? "planted\n"
                                                                     : "root's\n")
                << c.name;
        }
        // The shared folder lists a single name in every case, so a hidden file left there by
        // either outcome would be noticed.
        EXPECT_EQ(TempDir::entries_of(shared), Names{c.what == Planted::folder_link ? "sub" : "M010208.dat"}) << c.name;
    }
}

// The folder is writable by all and not sticky, so the system itself would let the runner rename a
// file over the result. The refusal has to come from judging the result's own permissions.
TEST(ResultFile, AResultTheRunnerMayNotWriteIsNotReplaced)
{
    // As root the runner is the user nobody, and the results belong to
    // nobody or to root; an ordinary runner can only make its own.
    const bool root = ::geteuid() == 0;
    const uid_t runner = root ? nobody : ::geteuid();
    const TempDir dir;
    // Lets the user nobody pass through the temporary folder to the one made inside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    struct Case {
        const char* name;
        uid_t owner;
        unsigned mode;
    };
    const Case cases[] = {
        {"the runner's own read-only result", runner, 0444},
        {"another user's private result", 0, 0600},
        {"another user's readable result", 0, 0644},
    };
    for (const Case& c : cases) {
        if (!root && c.owner != runner) {
            std::cout << "left out as an ordinary user, for it needs root to make a file of another user: " << c.name
                      << "\n";
            continue;
        }
        const std::string folder = dir / "open";
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const std::string name = folder + "/M010208.dat";
        write_file(name, "earlier\n");
        if (root) {
            ASSERT_EQ(::chown(name.c_str(), c.owner, c.owner), 0);
        }
        // Comes after the change of owner, so the mode tested is the one the file finally has.
        ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
        // Reports by number because it may run in a child process, where a failed expectation
        // would be lost. 0 is the expected refusal, 1 a replaced result, 2 a failure after create,
        // 3 a refusal for another reason, and 4 a folder that cannot be reached.
        const auto attempt = [&] {
            if (::access(folder.c_str(), W_OK | X_OK) != 0)
                return 4;
            ResultFile file(test::folder_calls());
            if (file.create(name))
                return file.write("new\n", 4) && file.commit() ? 1 : 2;
            return std::string(file.failed_step()) == "replace" && file.error() == EACCES ? 0 : 3;
        };
        // Root could write any of these files, so as root the attempt is handed to nobody.
        const int outcome = root ? as_nobody(attempt) : attempt();
        if (outcome == -1 || outcome == 4)
            GTEST_SKIP() << "the user nobody cannot reach the temporary folder";
        EXPECT_EQ(outcome, 0) << c.name;
        EXPECT_EQ(read_file(name), "earlier\n") << c.name;
        EXPECT_EQ(stat_of(name).st_uid, c.owner) << c.name;
        EXPECT_EQ(TempDir::entries_of(folder), Names{"M010208.dat"}) << c.name;
        // Removed so that the next case can make the folder afresh under the same name.
        std::filesystem::remove_all(folder);
    }
}

// Opening a leased file for writing normally waits until the holder gives up the lease. Here the
// holder is this very process, so a run that waited would be held up by itself.
TEST(ResultFile, AResultUnderAnotherProgramsLeaseIsRefusedAtOnce)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\n");
    // Breaking the lease signals its holder, this process.
    const auto saved = std::signal(SIGIO, SIG_IGN);
    // Read-only because a read lease can be placed only on a descriptor opened that way.
    const int holder = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (::fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        ::close(holder);
        std::signal(SIGIO, saved);
        GTEST_SKIP() << "no lease can be taken here: " << std::strerror(errno);
    }
    ResultFile file(test::folder_calls());
    EXPECT_FALSE(file.create(name));
    EXPECT_EQ(file.refusal(), Refusal::leased);
    // The reason is taken while the lease is still held, and only then are the lease and its
    // descriptor given up.
    EXPECT_EQ(file.reason("010208.txt"), "another program holds a lease on it");
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
    ::close(holder);
    std::signal(SIGIO, saved);
    EXPECT_EQ(read_file(name), "earlier\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

// Streams take the lines directly, since a new file in their place would cut off whoever reads
// them. Sockets and block devices are turned down by kind.
TEST(ResultFile, AFifoOrACharacterDeviceIsWrittenIntoAndOtherKindsAreRefused)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";

    // A FIFO with a reader gets the lines, and stays a FIFO.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", name.c_str()), 0);
    // Opened first and without blocking: the run needs a reader to be there already, and a
    // blocking open here would wait for a writer.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        ResultFile file(test::folder_calls());
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\n", 4));
        ASSERT_TRUE(file.commit());
    }
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    EXPECT_STREQ(got, "new\n");
    ::close(reader);
    // Asked of the FIFO itself and not of the link, as stat_of does not follow links.
    EXPECT_TRUE(S_ISFIFO(stat_of(dir / "fifo").st_mode));

    // Without a reader it is refused at once.
    {
        // Same link and same FIFO, but the reader has been closed. An ordinary open for writing
        // would now wait until one came.
        ResultFile file(test::folder_calls());
        EXPECT_FALSE(file.create(name));
        EXPECT_EQ(file.refusal(), Refusal::no_reader);
    }

    // A character device, as /dev/null.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0);
    EXPECT_TRUE(replace(name, "new\n"));
    EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));

    // A socket, and a block device where one can be made.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    {
        ResultFile file(test::folder_calls());
        EXPECT_FALSE(file.create(name));
        EXPECT_EQ(file.refusal(), Refusal::socket);
    }
    ::close(listener);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    // Making a device entry takes privilege. Where the call fails, this part is left out without a
    // message.
    if (::mknod(name.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {
        ResultFile file(test::folder_calls());
        EXPECT_FALSE(file.create(name));
        EXPECT_EQ(file.refusal(), Refusal::block_device);
        EXPECT_TRUE(S_ISBLK(stat_of(name).st_mode));
        ASSERT_EQ(::unlink(name.c_str()), 0);
    }
    EXPECT_EQ(dir.entries(), Names{"fifo"});
}

// A symbolic link to the day file would have the result written over the input. A hard link is a
// second name for the same file, and giving that name a new file leaves the day file intact.
TEST(ResultFile, ANameThatLeadsToTheDayFileIsRefusedButAHardLinkIsNoDanger)
{
    const TempDir dir;
    const std::string day = dir / "010208.txt";
    const std::string name = dir / "M010208.dat";
    write_file(day, "10:00:00 1 2 3 4 5 6 7 8\n");
    // The real run recognises the day file by this open descriptor, while the dry run is given its
    // path.
    const int day_file = ::open(day.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::symlink("010208.txt", name.c_str()), 0);
    {
        ResultFile file(test::folder_calls());
        EXPECT_FALSE(file.create(name, day_file));
        EXPECT_STREQ(file.failed_step(), "replace");
        EXPECT_EQ(file.reason("010208.txt"), "it is the day file 010208.txt");
        ResultFile judged(test::folder_calls());
        EXPECT_FALSE(judged.judge(name, day));
        EXPECT_EQ(judged.reason("010208.txt"), "it is the day file 010208.txt");
    }
    EXPECT_EQ(read_file(day), "10:00:00 1 2 3 4 5 6 7 8\n");
    ASSERT_EQ(::unlink(name.c_str()), 0);
    // Both names now refer to one file, so comparing files alone would refuse this. What counts is
    // whether the name leads elsewhere through a link.
    ASSERT_EQ(::link(day.c_str(), name.c_str()), 0);
    {
        ResultFile judged(test::folder_calls());
        EXPECT_TRUE(judged.judge(name, day));
        ResultFile file(test::folder_calls());
        EXPECT_TRUE(file.create(name, day_file) && file.write("new\n", 4) && file.commit());
    }
    ::close(day_file);
    // The contents still stand under the day file's own name, although the other name has moved on
    // to a new file.
    EXPECT_EQ(read_file(day), "10:00:00 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(read_file(name), "new\n");
}

// Commit looks at the name again before it replaces anything. A change that another run of the
// same day explains is accepted, and any other ends the run with what appeared left in place.
TEST(ResultFile, WhatStandsAtTheNameChangingDuringTheRunIsReplacedOnlyWhenAnotherRunCouldHavePutItThere)
{
    enum class Appears { link, file_of_other_mode, file_of_same_mode };
    struct Case {
        const char* name;
        bool earlier;
        Appears what;
        bool replaced;
    };
    const Case cases[] = {
        {"a link where the earlier file was", true, Appears::link, false},
        {"a link where nothing was", false, Appears::link, false},
        {"a file of another mode", true, Appears::file_of_other_mode, false},
        // What another run of the same day leaves: the same permissions.
        {"a file like the earlier one", true, Appears::file_of_same_mode, true},
        {"the runner's file where nothing was", false, Appears::file_of_same_mode, true},
    };
    for (const Case& c : cases) {
        for (const auto* calls : {&test::folder_calls(), &named_only}) {
            const TempDir dir;
            const std::string name = dir / "M010208.dat";
            if (c.earlier) {
                write_file(name, "earlier\n");
                ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
            }
            ResultFile file(*calls);
            ASSERT_TRUE(file.create(name));
            ASSERT_TRUE(file.write("new\n", 4));
            // Another program puts something of its own at the name.
            if (c.what == Appears::link) {
                // Prepared under another name and moved over in one step, so the result's name
                // goes straight from the old entry to the new one.
                ASSERT_EQ(::symlink("elsewhere", (dir / "other").c_str()), 0);
            } else {
                write_file(dir / "other", "other's\n");
                // The earlier file has mode 0640. A file of 0600 therefore differs from it, while
                // one of 0640 looks like the work of another run.
                ASSERT_EQ(::chmod((dir / "other").c_str(), c.what == Appears::file_of_other_mode ? 0600 : 0640), 0);
            }
            ASSERT_EQ(::rename((dir / "other").c_str(), name.c_str()), 0);
            EXPECT_EQ(file.commit(), c.replaced) << c.name;
            if (c.replaced) {
                EXPECT_EQ(read_file(name), "new\n") << c.name;
            } else {
                EXPECT_EQ(file.refusal(), Refusal::changed) << c.name;
                // The kind of the entry shows that what the other program put there is still in
                // place.
                EXPECT_EQ(stat_of(name).st_mode & S_IFMT, c.what == Appears::link ? S_IFLNK : S_IFREG) << c.name;
            }
            EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << c.name;
        }
    }
}

// What another program does to the run's hidden file, from within the
// rename that puts it in place, in a folder without unnamed files.
struct AroundTheRename {
    enum class Act { none, swap_before, rename_over_after, swap_before_sync };
    // Chooses what the replaced calls do. It is shared by all runs through this table, so it has
    // to be set before a run and returned to none after it.
    static inline Act act = Act::none;
    static inline std::string folder;

    // Moves the run's hidden file (the one name of that pattern) to
    // "stolen" and puts another program's file at its name.
    static void swap()
    {
        for (const std::string& entry : TempDir::entries_of(folder))
            if (is_new_file_name(entry, "M010208.dat")) {
                ASSERT_EQ(::rename((folder + "/" + entry).c_str(), (folder + "/stolen").c_str()), 0);
                write_file(folder + "/" + entry, "another program's\n");
            }
    }
    static const platform::SystemCalls& calls()
    {
        static const platform::SystemCalls around = [] {
            platform::SystemCalls c = named_only;
            // Acts before the data is synced, which leaves commit time to notice the swap before
            // it renames.
            c.fsync = [](int fd) {
                if (act == Act::swap_before_sync)
                    swap();
                return named_only.fsync(fd);
            };
            c.rename = [](int dir, const char* from, const char* to, bool no_replace) {
                // Falls between the last check and the rename itself, so the rename moves the
                // other program's file and the run can find out only afterwards.
                if (act == Act::swap_before)
                    swap();
                const int renamed = named_only.rename(dir, from, to, no_replace);
                if (act == Act::rename_over_after) {
                    // A later run of the same day puts its own in place.
                    write_file(folder + "/later", "a later run's\n");
                    // Uses the system's rename and not the replaced one, so this step does not set
                    // itself off again.
                    EXPECT_EQ(::rename((folder + "/later").c_str(), (folder + "/M010208.dat").c_str()), 0);
                }
                return renamed;
            };
            return c;
        }();
        return around;
    }
};

// The hidden file has a name, so another program can exchange it before it is put in place. The
// run must not report success for contents it did not write, but a later run's file arriving after
// its own is no failure.
TEST(ResultFile, OnlyTheRunsOwnHiddenFileIsPutInPlaceAndAnythingElseFailsTheRun)
{
    using Act = AroundTheRename::Act;
    struct Case {
        const char* name;
        Act act;
        bool succeeds;
        const char* result; // what the result name holds afterwards
        Names entries;
    };
    const Case cases[] = {
        {"nothing happens", Act::none, true, "new\n", {"M010208.dat"}},
        // Seen before the rename: the earlier result stays.
        {"the hidden file swapped before", Act::swap_before_sync, false, "earlier\n", {"M010208.dat", "stolen"}},
        // Only seen once the other program's file is in place.
        {"the hidden file swapped in the instant before",
         Act::swap_before,
         false,
         "another program's\n",
         {"M010208.dat", "stolen"}},
        {"a later run's file put in place just after",
         Act::rename_over_after,
         true,
         "a later run's\n",
         {"M010208.dat"}},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        // Folder and act are static, so they have to be in place before create makes its first
        // call.
        AroundTheRename::folder = dir.path();
        AroundTheRename::act = c.act;
        ResultFile file(AroundTheRename::calls());
        const bool done = file.create(name) && file.write("new\n", 4) && file.commit();
        // Reset at once, while the ResultFile still exists, so that neither its destructor nor the
        // checks below can trigger the act again.
        AroundTheRename::act = Act::none;
        EXPECT_EQ(done, c.succeeds) << c.name;
        if (!c.succeeds) {
            EXPECT_EQ(file.refusal(), Refusal::changed) << c.name;
            // The run's own file was moved there by the swap, so its contents show that the right
            // file was taken.
            EXPECT_EQ(read_file(dir / "stolen"), "new\n") << c.name;
        }
        EXPECT_EQ(read_file(name), c.result) << c.name;
        // Another program's file at the hidden name is not the run's to
        // remove.
        Names entries = dir.entries();
        // In the case swapped before the sync, the other program's file still lies at the hidden
        // name. That name is random and cannot be listed in the table, so it is taken out before
        // comparing.
        std::erase_if(entries, [&](const std::string& entry) {
            return is_new_file_name(entry, "M010208.dat") && read_file(dir / entry) == "another program's\n";
        });
        EXPECT_EQ(entries, c.entries) << c.name;
    }
}

// Another program acting in the instant of a step: a link put at a new
// result's name just before the rename, or a file put at a leftover's
// name once the sweep holds its lock.
struct InTheInstant {
    enum class Act { none, link_before_rename, file_after_sweep_lock };
    static inline Act act = Act::none;
    static inline std::string folder;
    static const platform::SystemCalls& calls()
    {
        static const platform::SystemCalls instant = [] {
            platform::SystemCalls c = test::folder_calls();
            c.rename = [](int dir, const char* from, const char* to, bool no_replace) {
                // Acts once: the switch is cleared before the link is made, so later renames go
                // through undisturbed.
                if (act == Act::link_before_rename) {
                    act = Act::none;
                    // The target is given relative to the folder, so the folder is put before it
                    // to plant the link at the same place.
                    EXPECT_EQ(::symlink("elsewhere", (folder + "/" + to).c_str()), 0);
                }
                return test::folder_calls().rename(dir, from, to, no_replace);
            };
            c.lock = [](int fd, short type) {
                // The lock is taken on the old file first, and only then does another file get its
                // name. The sweep thus holds a lock on something that the name no longer leads to.
                const int locked = test::folder_calls().lock(fd, type);
                // The type of lock singles out the sweep's own request, so locking the run's new
                // file does not set the act off.
                if (act == Act::file_after_sweep_lock && type == F_RDLCK) {
                    act = Act::none;
                    write_file(folder + "/other", "another program's\n");
                    EXPECT_EQ(
                        ::rename((folder + "/other").c_str(), (folder + "/.M010208.dat.aaaaaaaaaaaa.tmp").c_str()), 0);
                }
                return locked;
            };
            return c;
        }();
        return instant;
    }
};

// Two narrow moments: just before a new result gets its name, and between the sweep's lock and its
// removal. In both, the entry that appeared has to survive.
TEST(ResultFile, WhatAppearsAtANameInTheInstantOfAStepIsNeverTakenForWhatWasJudged)
{
    using Act = InTheInstant::Act;
    {
        const TempDir dir;
        InTheInstant::folder = dir.path();
        InTheInstant::act = Act::link_before_rename;
        ResultFile file(InTheInstant::calls());
        // The look found nothing at the name, so the rename must not replace anything. The link
        // planted in between makes it fail.
        const bool done = file.create(dir / "M010208.dat") && file.write("new\n", 4) && file.commit();
        EXPECT_FALSE(done) << "a new result renamed over what appeared";
        EXPECT_EQ(file.refusal(), Refusal::changed);
        EXPECT_EQ(stat_of(dir / "M010208.dat").st_mode & S_IFMT, static_cast<unsigned>(S_IFLNK));
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    }
    {
        const TempDir dir;
        InTheInstant::folder = dir.path();
        write_file(dir / ".M010208.dat.aaaaaaaaaaaa.tmp", "left\n");
        // Old enough to count as a leftover even where the folder keeps no locks, so the sweep
        // reaches its lock in either kind of folder.
        age(dir / ".M010208.dat.aaaaaaaaaaaa.tmp");
        InTheInstant::act = Act::file_after_sweep_lock;
        ResultFile file(InTheInstant::calls());
        // The run itself succeeds: a leftover that turns out to be another file is simply left
        // alone.
        ASSERT_TRUE(file.create(dir / "M010208.dat") && file.write("new\n", 4) && file.commit());
        EXPECT_EQ(read_file(dir / ".M010208.dat.aaaaaaaaaaaa.tmp"), "another program's\n");
    }
    InTheInstant::act = Act::none;
}

// Calls as without /proc, where the earlier file is opened again by its
// name, and another user's file put at the name just after it was judged.
struct SwappedAfterTheLook {
    static inline std::string folder;
    static inline bool swap = false;
    static const platform::SystemCalls& calls()
    {
        static const platform::SystemCalls swapping = [] {
            platform::SystemCalls c = test::folder_calls();
            c.open = [](int dir, const char* path, int flags, unsigned mode) {
                // Fails as if the path did not exist, which forces the run to open the earlier
                // file again by its name.
                if (std::string_view(path).starts_with("/proc/self/fd/")) {
                    errno = ENOENT;
                    return -1;
                }
                const int fd = test::folder_calls().open(dir, path, flags, mode);
                // An O_PATH open is the look that only identifies a file. The swap follows the
                // first one, so the descriptor returned still refers to the file that stood there
                // before.
                if (swap && (flags & O_PATH) == O_PATH) {
                    swap = false;
                    EXPECT_EQ(::rename((folder + "/other").c_str(), (folder + "/M010208.dat").c_str()), 0);
                }
                return fd;
            };
            return c;
        }();
        return swapping;
    }
};

// When the file has to be opened a second time by name, it may no longer be the one that was
// judged. The run has to judge what it really opened.
TEST(ResultFile, WithoutProcTheFileOpenedByNameMustBeTheOneJudged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another user";
    const TempDir dir;
    // Sticky and writable by all, so that the owner of the file matters.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string name = dir / "M010208.dat";
    write_file(name, "the runner's\n");
    write_file(dir / "other", "another user's\n");
    ASSERT_EQ(::chown((dir / "other").c_str(), nobody, nobody), 0);
    // Anyone may write the planted file, so its mode gives no ground for a refusal and only its
    // owner does.
    ASSERT_EQ(::chmod((dir / "other").c_str(), 0666), 0);
    SwappedAfterTheLook::folder = dir.path();
    SwappedAfterTheLook::swap = true;
    ResultFile file(SwappedAfterTheLook::calls());
    // Looked at again, the other user's file is refused in a shared folder.
    EXPECT_FALSE(file.create(name) && file.write("new\n", 4) && file.commit());
    SwappedAfterTheLook::swap = false;
    EXPECT_EQ(file.error(), EACCES);
    // The other user's file was put there by the swap and must be left as it is, with its owner
    // and contents.
    EXPECT_EQ(read_file(name), "another user's\n");
    EXPECT_EQ(stat_of(name).st_uid, nobody);
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

// What an operator sees when the program refuses what stands at the name.
TEST(ResultFile, TheProgramSaysWhyItRefusesWhatStandsAtTheName)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> plant;
        const char* message;
        bool needs_root;
    };
    const Case cases[] = {
        {"a link to the day file", [](const std::string& f) { ::symlink("010208.txt", (f + "/M010208.dat").c_str()); },
         "M010208.dat: cannot replace: it is the day file 010208.txt", false},
        {"a folder", [](const std::string& f) { ::mkdir((f + "/M010208.dat").c_str(), 0755); },
         "M010208.dat: cannot replace: Is a directory", false},
        {"a FIFO that nobody reads", [](const std::string& f) { ::mkfifo((f + "/M010208.dat").c_str(), 0644); },
         "M010208.dat: cannot replace: it is a FIFO that no program reads", false},
        {"another user's link in a shared folder",
         [](const std::string& f) {
             ::symlink("/etc/hostname", (f + "/M010208.dat").c_str());
             ::lchown((f + "/M010208.dat").c_str(), nobody, nobody);
         },
         "M010208.dat: cannot replace: Permission denied", true},
    };
    const std::string day = "10:00:00 1 2 3 4 5 6 7 8\n";
    for (const Case& c : cases) {
        if (c.needs_root && !root)
            continue;
        const TempDir dir;
        // Shared by all so that the last case is refused by the link's owner; the other cases
        // plant entries of the runner's own, which the rule lets through to their own refusals.
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        write_file(dir / "010208.txt", day);
        c.plant(dir.path());
        // Taken after planting, so the comparison at the end covers the planted entry too.
        const Names before = dir.entries();
        const auto run = test::run_program(test::minute_program, dir.path(), "8 2 1\n");
        EXPECT_EQ(run.status, 1) << c.name;
        // Searched for with a line end on either side, so the message has to make up a line of its
        // own.
        EXPECT_NE(run.out.find(std::string("\n") + c.message + "\n"), std::string::npos) << c.name << ": " << run.out;
        EXPECT_EQ(read_file(dir / "010208.txt"), day) << c.name;
        EXPECT_EQ(dir.entries(), before) << c.name;
    }
}

// Fails the first counted call, then the second, and so on, each time with a fresh folder. The
// list of steps says which step a failure must be reported under, so a change in the order or
// number of calls has to be made here as well.
TEST(ResultFile, AFailureAtAnyCallLeavesTheEarlierFileAlone)
{
    // The steps of the calls in turn, where the earlier file exists: the
    // earlier file judged and opened, the unnamed file or the refused
    // unnamed file and then the named one, ...
    const bool unnamed = test::unnamed_files_work(test::TempDir().path());
    std::vector<const char*> steps{"replace", "replace"}; // the earlier file judged, then opened
    steps.push_back("create");
    // One more entry for the refused attempt at an unnamed file. Such a run in turn lacks the
    // separate call that gives the file a name, so both ways come to 13 calls as root and 12
    // otherwise.
    if (!unnamed)
        steps.push_back("create");
    steps.push_back("create"); // its lock
    if (::geteuid() == 0)
        steps.push_back("create");                                // its owner
    steps.push_back("create");                                    // its user attribute
    steps.push_back("create");                                    // the folder's default access list taken off
    for (const char* step : {"write", "write", "write", "write"}) // two writes, its mode, fsync
        steps.push_back(step);
    if (unnamed)
        steps.push_back("replace"); // its name
    steps.push_back("replace");     // rename

    // Goes one round past the list. In that round the failing call is not reached, the run
    // succeeds, and the number of calls made shows that the list is complete.
    for (std::size_t call = 1; call <= steps.size() + 1; ++call) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\n");
        if (::geteuid() == 0) {
            // A foreign owner makes root's run give the file back, which is the extra step in the
            // list.
            ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
        }
        // The attribute is there so that the run has one to carry over. Without it the later
        // entries of the list would no longer match the calls, hence the skip.
        const bool attribute = ::setxattr(name.c_str(), "user.note", "n", 1, 0) == 0;
        if (!attribute && call == 1)
            GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
        const test::FailingCalls failing(static_cast<int>(call), EIO);
        ResultFile file(failing.calls());
        // Two separate writes, to match the first two of the four "write" steps.
        const bool ok = file.create(name) && file.write("new\n", 4) && file.write("more\n", 5) && file.commit();
        if (call > steps.size()) {
            EXPECT_TRUE(ok) << "no call fails";
            EXPECT_EQ(failing.calls_made(), static_cast<int>(steps.size()));
            break;
        }
        EXPECT_FALSE(ok) << "call " << call;
        // Calls count from 1 and the list from 0, so the third failing call is checked against
        // steps[2], the first "create".
        EXPECT_STREQ(file.failed_step(), steps[call - 1]) << "call " << call;
        EXPECT_EQ(file.error(), EIO);
        EXPECT_EQ(read_file(name), "earlier\n") << "call " << call;
        // Nothing but the earlier result remains, whichever call failed, so the unfinished file
        // was cleaned up even late in the run.
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << "call " << call;
    }
}

} // namespace
} // namespace varnel
