#include "result_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "file_names.hpp"
#include "platform_windows.hpp"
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
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

TEST(ResultFile, ReplacesTheEarlierFileOnCommitOnly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    const std::string new_name = new_file_name("M010208.dat", 0);
    write_file(name, "earlier\r\n");
    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\r\n", 5));
        EXPECT_EQ(read_file(name), "earlier\r\n");
        EXPECT_EQ(dir.entries(), (Names{new_name, "M010208.dat"}));
        EXPECT_TRUE(hidden(dir / new_name));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\r\n");
    EXPECT_FALSE(hidden(name));
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    {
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

    void release()
    {
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};
Holder holder;

// The real calls, but for a replace that lets the holder go once it has
// been refused often enough: as a program that shows the result closes it
// a moment later, without the test waiting for any time to pass.
const platform::SystemCalls& releasing_calls()
{
    static const platform::SystemCalls calls = [] {
        platform::SystemCalls c = platform::system_calls();
        c.replace = [](void* file, const wchar_t* to) {
            ++holder.replaces;
            if (platform::system_calls().replace(file, to))
                return true;
            const DWORD error = ::GetLastError();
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
        holder = Holder{};
        holder.release_after = c.release_after;
        if (c.hold != Hold::none) {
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
        holder.release();
        EXPECT_EQ(holder.replaces, c.replaces) << c.name;
        if (c.message != nullptr) {
            EXPECT_STREQ(file.failed_step(), "replace") << c.name;
            EXPECT_EQ(file.reason("010208.txt"), c.message) << c.name;
        }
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
        const test::FailingCalls failing(call, ENOSPC);
        ResultFile file(failing.calls());
        const bool ok = file.create(name) && file.write("new\r\n", 5) && file.write("more\r\n", 6) && file.commit();
        EXPECT_FALSE(ok) << "call " << call;
        EXPECT_STREQ(file.failed_step(), steps[call - 1]) << "call " << call;
        EXPECT_EQ(file.error(), ENOSPC);
        EXPECT_EQ(read_file(name), "earlier\r\n") << "call " << call;
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << "call " << call;
    }
}

TEST(ResultFile, ARunTakesAFreeHiddenNameAndRemovesOnlyWhatDeadRunsLeft)
{
    struct Case {
        const char* name;
        int live;               // other runs at work, in the first names
        std::vector<int> left;  // names that killed runs left, not open
        bool fails;             // the result is made read-only while this run writes
        int taken;              // the name this run takes, or -1
        std::vector<int> after; // the hidden names there after this run
    };
    const Case cases[] = {
        {"nothing else", 0, {}, false, 0, {}},
        {"another run at work", 1, {}, false, 1, {0}},
        {"another run at work and what killed runs left", 1, {1, 3}, false, 2, {0}},
        {"every name left by killed runs", 0, {0, 1, 2, 3, 4, 5, 6, 7}, false, 0, {}},
        {"every name taken by a run at work", 8, {}, false, -1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a run that fails removes nothing", 0, {1}, true, 0, {1}},
    };
    const std::string base = "M010208.dat";
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / base;
        write_file(name, "earlier\r\n");
        std::vector<ResultFile> others(static_cast<std::size_t>(c.live));
        for (ResultFile& other : others) {
            ASSERT_TRUE(other.create(name)) << c.name;
            ASSERT_TRUE(other.write("other\r\n", 7)) << c.name;
        }
        for (const int slot : c.left)
            write_file(dir / new_file_name(base, slot), "left\r\n");
        ResultFile file;
        const bool created = file.create(name);
        EXPECT_EQ(created, c.taken >= 0) << c.name;
        if (created) {
            EXPECT_TRUE(hidden(dir / new_file_name(base, c.taken))) << c.name;
            EXPECT_TRUE(file.write("new\r\n", 5)) << c.name;
            if (c.fails)
                test::make_read_only(name);
            EXPECT_EQ(file.commit(), !c.fails) << c.name;
        } else {
            EXPECT_EQ(file.reason("010208.txt"), "File exists") << c.name;
        }
        Names expected{base};
        for (const int slot : c.after)
            expected.push_back(new_file_name(base, slot));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << c.name;
        EXPECT_EQ(read_file(name), created && !c.fails ? "new\r\n" : "earlier\r\n") << c.name;
        // The runs at work were left alone and finish as usual.
        for (ResultFile& other : others)
            EXPECT_TRUE(other.commit()) << c.name;
        if (c.live > 0) {
            EXPECT_EQ(read_file(name), "other\r\n") << c.name;
        }
    }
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
    for (const Case& c : cases)
        EXPECT_EQ(platform::describe_error(platform::errno_of(c.error)), c.text) << c.error;
}

BOOL WINAPI ignore_console_event(DWORD)
{
    return TRUE;
}

TEST(ResultFile, CtrlCRemovesTheNewFileAndEndsTheRunAsWindowsDoes)
{
    const TempDir dir;
    write_file(dir / "010208.txt", "10:00:00 1 2 3 4 5 6 7 8\r\n");
    write_file(dir / "H010208.dat", "earlier\r\n");
    write_file(dir / "in", "8 2 1\n");
    // The hour program's standard output is a pipe that holds one byte, read
    // up to the first letter of the notice that it prints once it has read
    // the first record: the run is then surely stopped in that write, with
    // its new file made.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = nullptr;
    HANDLE program_output = nullptr;
    ASSERT_NE(::CreatePipe(&output, &program_output, &inherited, 1), 0);
    ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    const HANDLE input = ::CreateFileW(wide(dir / "in").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = program_output;
    startup.hStdError = program_output;
    std::wstring command = L"\"" + wide(test::hour_program) + L"\"";
    PROCESS_INFORMATION process{};
    // A console of its own, without a window, for the Ctrl-C to come from.
    ASSERT_NE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               wide(dir.path()).c_str(), &startup, &process),
              0);
    ::CloseHandle(process.hThread);
    ::CloseHandle(input);
    ::CloseHandle(program_output);
    const std::string until = "write atH010208.dat\r\ng";
    std::string seen;
    char c = 0;
    DWORD got = 0;
    while (!seen.ends_with(until) && ::ReadFile(output, &c, 1, &got, nullptr) != 0 && got == 1)
        seen += c;
    ASSERT_TRUE(seen.ends_with(until)) << seen;
    EXPECT_EQ(dir.entries(), (Names{new_file_name("H010208.dat", 0), "010208.txt", "H010208.dat", "in"}));

    // Ctrl-C on the program's console, which this process joins for the
    // moment.  It gets the event too, and goes on ignoring it, since it may
    // come after the console has been left.
    ::SetConsoleCtrlHandler(ignore_console_event, TRUE);
    ::FreeConsole();
    ASSERT_NE(::AttachConsole(process.dwProcessId), 0) << ::GetLastError();
    EXPECT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0) << ::GetLastError();
    ::FreeConsole();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(output);
    EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(read_file(dir / "H010208.dat"), "earlier\r\n");
    EXPECT_EQ(dir.entries(), (Names{"010208.txt", "H010208.dat", "in"}));
}

} // namespace
} // namespace varnel
