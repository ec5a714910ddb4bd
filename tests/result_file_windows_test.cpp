/*
 * Checks on Windows how ResultFile writes a result to a hidden, randomly named file beside its
 * target, puts it in place on commit and then clears away what killed runs left. Replaced system
 * calls make the names drawn, the refused replaces and the failures predictable. Two of these
 * replacements keep their state in statics or a global, which a test resets before it builds the
 * ResultFile that uses them. The tests near the end start the hour program as child processes and
 * stop them in a pipe write, so that many runs, or a Ctrl-C, meet at a known point.
 */
#include "platform/result_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/platform_windows.hpp"
#include "record/file_names.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

std::wstring wide(const std::string& path)
{
    return std::filesystem::path(path).wstring();
}

bool hidden(const std::string& path)
{
    // A missing file counts as not hidden. INVALID_FILE_ATTRIBUTES has all its bits set, so
    // testing the hidden bit alone would give true for it.
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// The real calls, but with a random source that makes the k-th name drawn
// since reset(first) ".M010208.dat.kkkkkkkkkkkk.tmp", k from `first`, or
// that fails.
struct ScriptedDraws {
    // The random callback captures nothing, so its state has to be static. After a run, draws less
    // the starting value is the number of names the run asked for.
    static inline int draws = 0;
    static inline bool fails = false;
    static void reset(int first = 0, bool fail = false)
    {
        draws = first;
        fails = fail;
    }
    static std::string name(int k, const std::string& base = "M010208.dat")
    {
        // The same random byte in each place gives the same character in each place, so one index
        // describes the whole name. k must be a valid index into new_file_alphabet.
        return "." + base + "."
               + std::string(new_file_random_characters, new_file_alphabet[static_cast<std::size_t>(k)]) + ".tmp";
    }
    static const platform::SystemCalls& calls()
    {
        static const platform::SystemCalls scripted = [] {
            // Starts from the real table and changes random alone, so files are still made,
            // written and replaced by Windows itself.
            platform::SystemCalls c = platform::system_calls();
            c.random = [](void* buffer, unsigned long size) {
                // The error set here is the one that the test of a failing source expects to read
                // as "Input/output error". draws stays as it was.
                if (fails) {
                    ::SetLastError(ERROR_GEN_FAILURE);
                    return false;
                }
                // Fills the whole buffer with one value and moves on to the next: after reset(12)
                // the first request gets bytes of 12, the second bytes of 13.
                std::memset(buffer, draws++, size);
                return true;
            };
            return c;
        }();
        return scripted;
    }
};

// A file that another program holds open, sharing all.
class HeldFile {
public:
    // FILE_FLAG_BACKUP_SEMANTICS is what CreateFileW needs to open a folder, so the path may name
    // one. A failed open is reported with the path.
    explicit HeldFile(const std::string& path)
        : file_(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
        EXPECT_NE(file_, INVALID_HANDLE_VALUE) << path;
    }
    ~HeldFile() { ::CloseHandle(file_); }
    // The handle has one owner; a copy would close it a second time.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    HANDLE file_;
};

TEST(ResultFile, ReplacesTheEarlierFileOnCommitOnly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    const std::string new_name = ScriptedDraws::name(0);
    write_file(name, "earlier\r\n");
    {
        ScriptedDraws::reset();
        ResultFile file(ScriptedDraws::calls());
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\r\n", 5));
        EXPECT_EQ(read_file(name), "earlier\r\n");
        // The vectors are compared in order, and "." sorts before "M", so the new file comes
        // first.
        EXPECT_EQ(dir.entries(), (Names{new_name, "M010208.dat"}));
        EXPECT_TRUE(hidden(dir / new_name));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\r\n");
    // A rename keeps a file's attributes, so the hidden one has to be cleared on the way for the
    // result to be visible.
    EXPECT_FALSE(hidden(name));
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    {
        // Destroying the object without a commit has to remove its new file, whatever name was
        // drawn, so the usual random source will do.
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("abandoned\r\n", 11));
    } // never committed
    EXPECT_EQ(read_file(name), "new\r\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

// What holds the earlier result open while a run replaces it, and the
// replaces that the run has tried.
struct Holder {
    HANDLE file = INVALID_HANDLE_VALUE;
    int release_after = 0; // refusals after which the holder lets go; 0: never
    int replaces = 0;
    int refusals = 0;

    // May be called again after the holder has let go: the handle is then INVALID_HANDLE_VALUE and
    // nothing is closed. The table test relies on this, since the replace callback may already
    // have released it.
    void release()
    {
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};
// Global because the replace callback captures nothing. The table test assigns a fresh Holder for
// each case, so that counts do not carry over.
Holder holder;

// The real calls, but for a replace that lets the holder go once it has
// been refused often enough: as a program that shows the result closes it
// a moment later, without the test waiting for any time to pass.
const platform::SystemCalls& releasing_calls()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls c = platform::system_calls();
        c.replace = [](void* file, const wchar_t* to) {
            // Counted before the real call, so successful replaces are included; refusals counts
            // the failed ones alone.
            ++holder.replaces;
            if (platform::system_calls().replace(file, to))
                return true;
            // Taken before release, because CloseHandle may change the last error and the caller
            // must see why the replace was refused.
            const DWORD error = ::GetLastError();
            // With release_after 1 the first refusal lets the file go and the second replace
            // succeeds, so two are counted. With 0 the count is already 1 at the first comparison,
            // so the two never match and the holder stays.
            if (++holder.refusals == holder.release_after)
                holder.release();
            ::SetLastError(error);
            return false;
        };
        return c;
    }();
    return calls;
}

TEST(ResultFile, ReplacingTheEarlierFileSucceedsOrSaysWhyNot)
{
    enum class Earlier { nothing, file, folder };
    enum class Hold { none, reading, sharing_deletion };
    struct Case {
        const char* name;
        Earlier earlier;
        bool read_only;
        Hold hold;
        int release_after;
        int replaces;        // the replaces tried
        const char* message; // nullptr when the replace succeeds
    };
    // A count of 0 replaces means that the run was refused before it came to that call. A count of
    // 8 is where the run gives up on a file that stays open. Five refusals still lie within that
    // limit: the holder lets go after the fifth, and the sixth replace succeeds.
    const Case cases[] = {
        {"no earlier file", Earlier::nothing, false, Hold::none, 0, 1, nullptr},
        {"the earlier file exists", Earlier::file, false, Hold::none, 0, 1, nullptr},
        {"a folder has the name", Earlier::folder, false, Hold::none, 0, 0, "Is a directory"},
        {"the earlier file is read-only", Earlier::file, true, Hold::none, 0, 0, "Permission denied"},
        {"held open for a moment", Earlier::file, false, Hold::reading, 1, 2, nullptr},
        {"held for a moment by a program that allows deletion", Earlier::file, false, Hold::sharing_deletion, 1, 2,
         nullptr},
        {"held open a little longer", Earlier::file, false, Hold::reading, 5, 6, nullptr},
        {"held open all along", Earlier::file, false, Hold::reading, 0, 8, "The file is open in another program"},
        {"held all along by a program that allows deletion", Earlier::file, false, Hold::sharing_deletion, 0, 8,
         "The file is open in another program"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        if (c.earlier == Earlier::file)
            write_file(name, "earlier\r\n");
        if (c.earlier == Earlier::folder)
            std::filesystem::create_directory(name);
        if (c.read_only)
            test::make_read_only(name);
        // Must come before the file is opened below, since the assignment would drop a handle
        // already stored without closing it.
        holder = Holder{};
        holder.release_after = c.release_after;
        if (c.hold != Hold::none) {
            // Sharing deletion decides whether Windows would let others rename or delete the open
            // file. The table expects the same counts and message with it as without it, so a run
            // may not depend on how the other program opened the file.
            const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE
                                  | (c.hold == Hold::sharing_deletion ? FILE_SHARE_DELETE : 0);
            holder.file = ::CreateFileW(wide(name).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder.file, INVALID_HANDLE_VALUE) << c.name;
        }
        ResultFile file(releasing_calls());
        // What may not be replaced at all is refused before anything is written.
        const bool ok = file.create(name) && file.write("new\r\n", 5) && file.commit();
        EXPECT_EQ(ok, c.message == nullptr) << c.name;
        // In the cases held all along the handle is still open here. It is closed before the
        // folder and the file's contents are looked at.
        holder.release();
        EXPECT_EQ(holder.replaces, c.replaces) << c.name;
        if (c.message != nullptr) {
            EXPECT_STREQ(file.failed_step(), "replace") << c.name;
            EXPECT_EQ(file.reason("010208.txt"), c.message) << c.name;
        }
        // One name is right in all the cases: the new result, the untouched earlier file or the
        // folder. A new file left behind after a refusal would show as a second entry.
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << c.name;
        if (c.message == nullptr) {
            EXPECT_EQ(read_file(name), "new\r\n") << c.name;
            EXPECT_FALSE(hidden(name)) << c.name;
        } else if (c.earlier == Earlier::file) {
            EXPECT_EQ(read_file(name), "earlier\r\n") << c.name;
        }
    }
}

TEST(ResultFile, AFailureAtAnyCallLeavesTheEarlierFileAlone)
{
    // create, two writes, flush, clearing the hidden attribute, replace
    const char* steps[] = {"create", "write", "write", "write", "replace", "replace"};
    for (int call = 1; call <= 6; ++call) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\r\n");
        // Built after the earlier file has been written and new for each turn, so the number
        // counts the calls of this one ResultFile.
        const test::FailingCalls failing(call, ENOSPC);
        ResultFile file(failing.calls());
        const bool ok = file.create(name) && file.write("new\r\n", 5) && file.write("more\r\n", 6) && file.commit();
        EXPECT_FALSE(ok) << "call " << call;
        // Call 5 clears the hidden attribute and gives steps[4], "replace", as call 6 does. By
        // then the new file is complete and flushed, yet it still has to be removed.
        EXPECT_STREQ(file.failed_step(), steps[call - 1]) << "call " << call;
        EXPECT_EQ(file.error(), ENOSPC);
        EXPECT_EQ(read_file(name), "earlier\r\n") << "call " << call;
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << "call " << call;
    }
}

TEST(ResultFile, TheNewFileTakesAHiddenNameThatWhatStandsBesideCannotBlock)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant; // puts something at each name taken
        int taken;                                          // how many of the first names drawn are taken
        bool swept;                                         // a killed run's leftover: removed once the run succeeds
    };
    // Longer than the five bytes the run writes, so a leftover that was reused without being cut
    // short would show its tail in the result.
    const auto leftover = [](const std::string& path) { write_file(path, "a killed run's much longer result\r\n"); };
    const auto read_only = [](const std::string& path) {
        write_file(path, "read-only\r\n");
        test::make_read_only(path);
    };
    // Declared outside the loop because the planting function below captures it by reference and
    // puts its open handles here.
    std::vector<std::unique_ptr<HeldFile>> held;
    const std::vector<Case> cases = {
        {"nothing", leftover, 0, false},
        {"a killed run's leftover", leftover, 1, true},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, 1, false},
        {"a read-only file", read_only, 1, false},
        {"a file that another program holds open",
         [&](const std::string& path) {
             write_file(path, "held\r\n");
             held.push_back(std::make_unique<HeldFile>(path));
         },
         1, false},
        {"all but the last name drawn", leftover, 15, true},
        {"every name drawn", leftover, 16, false},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        write_file(name, "earlier\r\n");
        // The names that earlier versions took in turn, each taken.
        for (int slot = 0; slot < 8; ++slot)
            write_file(dir / (".M010208.dat." + std::to_string(slot) + ".tmp"), "blocker\r\n");
        // Takes the first names in the order in which they will be drawn: with taken at 1, name(0)
        // is blocked and the run must move on to name(1).
        for (int k = 0; k < c.taken; ++k)
            c.plant(dir / ScriptedDraws::name(k));
        // Taken once all obstacles are in place and before the run starts, so any later difference
        // is the run's doing.
        Names before = dir.entries();
        ScriptedDraws::reset();
        ResultFile file(ScriptedDraws::calls());
        const bool created = file.create(name);
        // One draw for each taken name and one more for the name that works: 1 taken gives 2
        // draws, 15 give 16. With 16 taken there are also 16 draws, since create gives up after
        // that many.
        EXPECT_EQ(ScriptedDraws::draws, c.taken + (c.taken < 16 ? 1 : 0)) << c.name;
        if (c.taken == 16) {
            EXPECT_FALSE(created) << c.name;
            EXPECT_STREQ(file.failed_step(), "create") << c.name;
            EXPECT_EQ(file.reason("010208.txt"), "File exists") << c.name;
            // A run that found no name must not touch the leftovers that blocked it, although a
            // successful run would remove them.
            EXPECT_EQ(dir.entries(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(created) << c.name << ": " << file.reason("010208.txt");
        ASSERT_TRUE(file.write("new\r\n", 5));
        // The new file is the one change expected while the run is at work. The list is sorted
        // again because the added name belongs among the others.
        Names during = before;
        during.push_back(ScriptedDraws::name(c.taken));
        std::sort(during.begin(), during.end());
        EXPECT_EQ(dir.entries(), during) << c.name;
        EXPECT_TRUE(hidden(dir / ScriptedDraws::name(c.taken))) << c.name;
        ASSERT_TRUE(file.commit()) << c.name << ": " << file.reason("010208.txt");
        EXPECT_EQ(read_file(name), "new\r\n") << c.name;
        // Only closed, writable leftovers with a full random name go. The folder, the read-only
        // file and the held file stay, and so do the numbered blockers, whose single digit does
        // not fit the pattern.
        if (c.swept)
            for (int k = 0; k < c.taken; ++k)
                std::erase(before, ScriptedDraws::name(k));
        EXPECT_EQ(dir.entries(), before) << c.name;
        // Closes the held file while its folder still exists, before dir goes out of scope at the
        // end of the turn.
        held.clear();
    }
}

TEST(ResultFile, ARandomSourceThatFailsFailsTheRunCleanly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\r\n");
    ScriptedDraws::reset(0, true);
    ResultFile file(ScriptedDraws::calls());
    EXPECT_FALSE(file.create(name));
    EXPECT_STREQ(file.failed_step(), "create");
    EXPECT_EQ(file.reason("010208.txt"), "Input/output error");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    // The failure flag is static and would otherwise stay set after this test.
    ScriptedDraws::reset();
}

// One whole run, stopped at the first step that fails. The ResultFile is destroyed on return, so
// its new file is already gone when the caller looks at the folder. Passing the same sweep to
// several calls makes them count as one run for the search for leftovers.
bool replace(const std::string& name, const std::string& contents, LeftoverSweep* sweep = nullptr)
{
    ResultFile file(platform::system_calls(), sweep);
    return file.create(name) && file.write(contents.data(), contents.size()) && file.commit();
}

TEST(ResultFile, ASuccessfulRunRemovesWhatKilledRunsLeftAndNothingElse)
{
    const TempDir dir;
    const std::string prefix = ".M010208.dat.";
    // These fit the pattern in full: the target's name, twelve characters of the alphabet and
    // ".tmp". They must be gone after the successful run below.
    Names left{prefix + "0123456789uv.tmp", prefix + "gggggggggggg.tmp", prefix + "hhhhhhhhhhhh.tmp"};
    // Each differs in one respect from what the run may remove: another result's name, eleven
    // characters instead of twelve, capitals, a letter outside the alphabet, a lone digit, an
    // ending after ".tmp", or no random part.
    Names kept{".H010208.dat.aaaaaaaaaaaa.tmp",
               prefix + "aaaaaaaaaaa.tmp",
               prefix + "AAAAAAAAAAAA.tmp",
               prefix + "wwwwwwwwwwww.tmp",
               prefix + "0.tmp",
               prefix + "aaaaaaaaaaaa.tmp.x",
               ".M010208.dat.tmp"};
    for (const std::string& name : left)
        write_file(dir / name, "left\r\n");
    for (const std::string& name : kept)
        write_file(dir / name, "kept\r\n");
    // A killed run leaves its file hidden.
    ASSERT_NE(::SetFileAttributesW(wide(dir / left[2]).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    // Open in another program, even one that allows deletion.
    write_file(dir / (prefix + "bbbbbbbbbbbb.tmp"), "held\r\n");
    // Sharing deletion makes this the harder case: Windows would accept a delete while the handle
    // is open, so a refusal cannot be relied on to protect the file.
    auto held = std::make_unique<HeldFile>(dir / (prefix + "bbbbbbbbbbbb.tmp"));
    kept.push_back(prefix + "bbbbbbbbbbbb.tmp");
    // Another run at work.
    ScriptedDraws::reset(12);
    // Starting the draws at 12 makes this run's file name known, so it can be listed among the
    // names to keep. The object stays uncommitted while another run replaces the same target.
    ResultFile live(ScriptedDraws::calls());
    ASSERT_TRUE(live.create(dir / "M010208.dat"));
    ASSERT_TRUE(live.write("live\r\n", 6));
    kept.push_back(ScriptedDraws::name(12));
    ASSERT_TRUE(std::filesystem::create_directory(dir / (prefix + "dddddddddddd.tmp")));
    kept.push_back(prefix + "dddddddddddd.tmp");
    write_file(dir / (prefix + "eeeeeeeeeeee.tmp"), "read-only\r\n");
    test::make_read_only(dir / (prefix + "eeeeeeeeeeee.tmp"));
    kept.push_back(prefix + "eeeeeeeeeeee.tmp");

    ASSERT_TRUE(replace(dir / "M010208.dat", "new\r\n"));
    // The names in left are missing from this list on purpose: they are what the run had to
    // remove.
    Names expected = kept;
    expected.push_back("M010208.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    // Nor was what the other program holds marked to go once it lets go.
    held.reset();
    EXPECT_EQ(dir.entries(), expected);
    // The run at work was left alone and finishes as usual.
    EXPECT_TRUE(live.commit());
    // live commits last, so its contents take the place of the "new" that the run in between had
    // put there.
    EXPECT_EQ(read_file(dir / "M010208.dat"), "live\r\n");
}

TEST(ResultFile, ARunLooksThroughEachFolderForLeftoversOnce)
{
    const TempDir dir;
    write_file(dir / ".H010208.dat.aaaaaaaaaaaa.tmp", "left\r\n");
    // Shared by both replaces, it remembers that the folder has been looked through. The leftover
    // that was there from the start is gone at the end, while the one added between the two
    // replaces stays, although it belongs to the very result written second.
    LeftoverSweep sweep;
    ASSERT_TRUE(replace(dir / "M010208.dat", "new\r\n", &sweep));
    // What a run killed meanwhile left is found by the next run, not by
    // a later day of this one.
    write_file(dir / ".H010208.dat.bbbbbbbbbbbb.tmp", "left later\r\n");
    ASSERT_TRUE(replace(dir / "H010208.dat", "new\r\n", &sweep));
    EXPECT_EQ(dir.entries(), (Names{".H010208.dat.bbbbbbbbbbbb.tmp", "H010208.dat", "M010208.dat"}));
}

TEST(ResultFile, AFailedRunRemovesNothing)
{
    const TempDir dir;
    // A name that a successful run would remove, so finding it at the end shows that the commit
    // failed before any sweep.
    const std::string leftover = ScriptedDraws::name(10);
    write_file(dir / leftover, "left\r\n");
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\r\n");
    ResultFile file;
    ASSERT_TRUE(file.create(name));
    ASSERT_TRUE(file.write("new\r\n", 5));
    // Done after create, which would itself refuse a read-only target. This way the refusal comes
    // at commit, when the new file is already written and has to be removed again.
    test::make_read_only(name);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(read_file(name), "earlier\r\n");
    EXPECT_EQ(dir.entries(), (Names{leftover, "M010208.dat"}));
}

TEST(ResultFile, ManyRunsOfOneDayAtOnceAllSucceed)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    std::vector<std::unique_ptr<ResultFile>> runs;
    for (int k = 0; k < 20; ++k) {
        runs.push_back(std::make_unique<ResultFile>());
        // Each object keeps its new file open while the next ones are created, so the names drawn
        // must differ among all twenty.
        ASSERT_TRUE(runs.back()->create(name)) << k << ": " << runs.back()->reason("010208.txt");
        const std::string line = std::to_string(k) + "\r\n";
        ASSERT_TRUE(runs.back()->write(line.data(), line.size()));
    }
    // Twenty new files and no target yet, as nothing has been committed.
    EXPECT_EQ(dir.entries().size(), 20u);
    // Commits in the order of creation, so run 19 is the last. A commit that looks for leftovers
    // must pass over the files of the runs still open, or their own commits would fail.
    for (int k = 0; k < 20; ++k)
        EXPECT_TRUE(runs[static_cast<std::size_t>(k)]->commit()) << k;
    // The last to put its file in place wins.
    EXPECT_EQ(read_file(name), "19\r\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

TEST(Platform, WindowsErrorsAreToldAsOnEverySystem)
{
    struct Case {
        DWORD error;
        const char* text;
    };
    const Case cases[] = {
        {ERROR_BROKEN_PIPE, "Broken pipe"},         {ERROR_NO_DATA, "Broken pipe"}, // a pipe that its reader closed
        {ERROR_PIPE_NOT_CONNECTED, "Broken pipe"},  {ERROR_SHARING_VIOLATION, "The file is open in another program"},
        {ERROR_ACCESS_DENIED, "Permission denied"}, {ERROR_DISK_FULL, "No space left on device"},
    };
    // Goes the whole way from Windows error to errno value to text. A sharing violation must stay
    // distinct from a denied access on that way, since the two have different texts.
    for (const Case& c : cases)
        EXPECT_EQ(platform::describe_error(platform::errno_of(c.error)), c.text) << c.error;
}

// The hour program at work on the day 010208.txt in `dir`, on a console
// of its own without a window, its standard output a pipe that holds one
// byte: once it has said "good", after the first record, it waits in that
// write, with its new file made, until the test reads on.
class HeldRun {
public:
    explicit HeldRun(const TempDir& dir)
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE program_output = nullptr;
        // Both ends are made inheritable, and the reading end then loses the flag. If the program
        // inherited it, the pipe would keep a reader even after this process had closed its own
        // end.
        EXPECT_NE(::CreatePipe(&output_, &program_output, &inherited, 1), 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        const HANDLE input = ::CreateFileW(wide(dir / "in").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(input, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = program_output;
        startup.hStdError = program_output;
        // The quotes keep a path with spaces in one piece. The string has to be writable, because
        // CreateProcessW may change the command line it is given.
        std::wstring command = L"\"" + wide(test::hour_program) + L"\"";
        // The program starts in the test's folder and inherits the handles named in startup. This
        // process closes its copy of the writing end right afterwards: with that copy open, the
        // reads in finish would never meet the end of the pipe.
        EXPECT_NE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   wide(dir.path()).c_str(), &startup, &process_),
                  0);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(input);
        ::CloseHandle(program_output);
    }
    ~HeldRun()
    {
        ::CloseHandle(output_);
        // finish clears the process handle, so a run that has ended is not terminated. One still
        // held is killed and waited for, so that it no longer has files open when the test's
        // folder goes.
        if (process_.hProcess != nullptr) {
            ::TerminateProcess(process_.hProcess, 137);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ::CloseHandle(process_.hProcess);
        }
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Reads what the program says up to the first letter of "good"; true
    // when it got there.
    bool hold()
    {
        // Stops at the "g", since reading the letters after it would let the program's write
        // complete and the run go on. The typed name is missing from the text because the input
        // comes from a file and is not echoed.
        const std::string until = "write atH010208.dat\r\ng";
        char c = 0;
        DWORD got = 0;
        // Reads single bytes, as a larger read could take more than the "g". The loop also ends
        // when the program closes its output early, and the result is then false.
        while (!seen_.ends_with(until) && ::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1)
            seen_ += c;
        return seen_.ends_with(until);
    }
    const std::string& seen() const { return seen_; }
    DWORD id() const { return process_.dwProcessId; }

    // Reads what the program says until it ends; returns its exit code.
    DWORD finish()
    {
        char c = 0;
        DWORD got = 0;
        // The pipe is emptied before the wait: waiting first would block for good, as the program
        // would itself be waiting in a write for its output to be read.
        while (::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1)
            seen_ += c;
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD status = 0;
        ::GetExitCodeProcess(process_.hProcess, &status);
        ::CloseHandle(process_.hProcess);
        // Tells the destructor that nothing is left to terminate. finish may therefore be called
        // once for each run.
        process_.hProcess = nullptr;
        return status;
    }

private:
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::string seen_;
};

TEST(ResultFile, TwentyRunsOfOneDayAtOnceAllSucceed)
{
    const TempDir dir;
    write_file(dir / "010208.txt", test::sample_day(20000));
    write_file(dir / "in", "8 2 1\n");
    {
        // A run by itself gives the contents that the runs at once are compared with below. It
        // goes through hold and finish too, so a fault in that procedure shows here first.
        HeldRun alone(dir);
        ASSERT_TRUE(alone.hold()) << alone.seen();
        ASSERT_EQ(alone.finish(), 0u) << alone.seen();
    }
    const std::string complete = read_file(dir / "H010208.dat");
    for (int round = 1; round <= 3; ++round) {
        // Puts other contents in place, so that a match with complete must come from this round
        // and not from the one before.
        write_file(dir / "H010208.dat", "earlier\r\n");
        // Each run is held with its new file made, so that all twenty are
        // at work at once; then all go on together.
        std::vector<std::unique_ptr<HeldRun>> runs;
        for (int k = 0; k < 20; ++k) {
            runs.push_back(std::make_unique<HeldRun>(dir));
            ASSERT_TRUE(runs.back()->hold()) << "round " << round << ", run " << k << ": " << runs.back()->seen();
        }
        Names entries = dir.entries();
        const auto hidden_name = [](const std::string& name) { return is_new_file_name(name, "H010208.dat"); };
        // Twenty matching names mean that each run has a new file of its own and that no run has
        // removed another's.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), hidden_name), 20) << "round " << round;
        std::vector<DWORD> statuses(runs.size());
        std::vector<std::thread> readers;
        // finish blocks until its program ends, so each run gets a thread. Read one after another,
        // the later runs would stay held until their turn and would not work at the same time.
        // Each thread writes its own element of statuses, which has its full size beforehand, so
        // no lock is needed.
        for (std::size_t k = 0; k < runs.size(); ++k)
            readers.emplace_back([&, k] { statuses[k] = runs[k]->finish(); });
        for (std::thread& reader : readers)
            reader.join();
        for (std::size_t k = 0; k < runs.size(); ++k)
            EXPECT_EQ(statuses[k], 0u) << "round " << round << ", run " << k << ": " << runs[k]->seen();
        EXPECT_EQ(read_file(dir / "H010208.dat"), complete) << "round " << round;
        EXPECT_EQ(dir.entries(), (Names{"010208.txt", "H010208.dat", "in"})) << "round " << round;
    }
}

BOOL WINAPI ignore_console_event(DWORD)
{
    // TRUE marks the event as handled, so Windows does not go on to the default handler, which
    // would end this process.
    return TRUE;
}

TEST(ResultFile, CtrlCRemovesTheNewFileAndEndsTheRunAsWindowsDoes)
{
    const TempDir dir;
    write_file(dir / "010208.txt", "10:00:00 1 2 3 4 5 6 7 8\r\n");
    write_file(dir / "H010208.dat", "earlier\r\n");
    write_file(dir / "in", "8 2 1\n");
    // The run is surely stopped in the write of "good", with its new file
    // made.
    HeldRun run(dir);
    ASSERT_TRUE(run.hold()) << run.seen();
    Names entries = dir.entries();
    // The three files written above and the run's new one. The check also guards the use of
    // entries[0], where the new file stands because "." sorts before digits and letters.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(is_new_file_name(entries[0], "H010208.dat")) << entries[0];
    EXPECT_EQ(Names(entries.begin() + 1, entries.end()), (Names{"010208.txt", "H010208.dat", "in"}));

    // Ctrl-C on the program's console, which this process joins for the
    // moment.  It gets the event too, and goes on ignoring it, since it may
    // come after the console has been left.
    ::SetConsoleCtrlHandler(ignore_console_event, TRUE);
    ::FreeConsole();
    // A process can be attached to one console at a time, so its own has to be left before it can
    // join the program's.
    ASSERT_NE(::AttachConsole(run.id()), 0) << ::GetLastError();
    // Group 0 sends the event to all processes on the console, which is why this process has its
    // own handler in place by now.
    EXPECT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0) << ::GetLastError();
    ::FreeConsole();
    // finish reads on, which frees the held write, and then gives the exit code.
    // STATUS_CONTROL_C_EXIT is what the default handler ends a process with, so a program that
    // removed its file and then exited with a code of its own would fail here.
    EXPECT_EQ(run.finish(), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(read_file(dir / "H010208.dat"), "earlier\r\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "H010208.dat", "in"}));
}

} // namespace
} // namespace varnel
