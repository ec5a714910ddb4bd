#include "result_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform_windows.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

TEST(ResultFile, ReplacesTheEarlierFileOnCommitOnly)
{
    const TempDir dir;
    const std::string name = dir / "M010208.dat";
    write_file(name, "earlier\r\n");
    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("new\r\n", 5));
        EXPECT_EQ(read_file(name), "earlier\r\n");
        const Names entries = dir.entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], ".M010208.dat." + std::to_string(::GetCurrentProcessId()) + ".tmp");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(read_file(name), "new\r\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
    {
        ResultFile file;
        ASSERT_TRUE(file.create(name));
        ASSERT_TRUE(file.write("abandoned\r\n", 11));
    } // never committed
    EXPECT_EQ(read_file(name), "new\r\n");
    EXPECT_EQ(dir.entries(), Names{"M010208.dat"});
}

// Opens `path` as a spreadsheet holds a file it shows: others may read it,
// not delete it.
HANDLE hold_open(const std::string& path)
{
    return ::CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ResultFile, ReplacingTheEarlierFileSucceedsOrSaysWhyNot)
{
    struct Case {
        const char* name;
        const char* earlier; // what stands at the name: nothing, a file or a folder
        bool read_only;
        bool held_open;
        int error; // 0 when the replace succeeds
    };
    const Case cases[] = {
        {"no earlier file", "nothing", false, false, 0},
        {"the earlier file exists", "file", false, false, 0},
        {"a folder has the name", "folder", false, false, EISDIR},
        {"the earlier file is held open elsewhere", "file", false, true, EBUSY},
        {"the earlier file is read-only", "file", true, false, EACCES},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const std::string name = dir / "M010208.dat";
        const std::string earlier = c.earlier;
        if (earlier == "file")
            write_file(name, "earlier\r\n");
        if (earlier == "folder")
            std::filesystem::create_directory(name);
        if (c.read_only)
            test::make_read_only(name);
        const HANDLE held = c.held_open ? hold_open(name) : INVALID_HANDLE_VALUE;
        ResultFile file;
        ASSERT_TRUE(file.create(name)) << c.name;
        ASSERT_TRUE(file.write("new\r\n", 5)) << c.name;
        EXPECT_EQ(file.commit(), c.error == 0) << c.name;
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        if (c.error != 0) {
            EXPECT_STREQ(file.failed_step(), "replace") << c.name;
            EXPECT_EQ(file.error(), c.error) << c.name << ": " << platform::describe_error(file.error());
        }
        EXPECT_EQ(dir.entries(), Names{"M010208.dat"}) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(read_file(name), "new\r\n") << c.name;
        } else if (earlier == "file") {
            EXPECT_EQ(read_file(name), "earlier\r\n") << c.name;
        }
    }
}

TEST(ResultFile, AFailureAtAnyCallLeavesTheEarlierFileAlone)
{
    // create, two writes, flush, close, replace
    const char* steps[] = {"create", "write", "write", "write", "write", "replace"};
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

} // namespace
} // namespace varnel
