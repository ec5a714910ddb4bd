// What reaches a console on Windows: its characters, whatever the console's
// code page, where a file or a pipe gets the UTF-8 bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

// A console screen buffer of this process's console (made for the test
// where it has none), as a C stream.
class ConsoleBuffer {
public:
    ConsoleBuffer()
    {
        allocated_ = ::AllocConsole() != 0;
        buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (buffer_ == INVALID_HANDLE_VALUE)
            return;
        // Room for every character written, so that none scrolls away.
        ::SetConsoleScreenBufferSize(buffer_, COORD{80, 200});
        const int descriptor = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(buffer_), _O_TEXT);
        if (descriptor >= 0)
            stream_ = ::_fdopen(descriptor, "w");
    }
    ~ConsoleBuffer()
    {
        if (stream_ != nullptr)
            std::fclose(stream_); // closes the buffer too
        else if (buffer_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(buffer_);
        if (allocated_)
            ::FreeConsole();
    }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

    std::FILE* stream() const { return stream_; }

    // The first `count` characters of the buffer, line after line.
    std::wstring shown(std::size_t count) const
    {
        std::wstring text(count, L'\0');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(buffer_, text.data(), static_cast<DWORD>(count), COORD{0, 0}, &read);
        text.resize(read);
        return text;
    }

private:
    bool allocated_ = false;
    HANDLE buffer_ = INVALID_HANDLE_VALUE;
    std::FILE* stream_ = nullptr;
};

TEST(Console, ShowsNamesBeyondAsciiAsTheirCharacters)
{
    const ConsoleBuffer console;
    // Under Wine a console needs a terminal; the build runs this test once
    // more on one, where it must not be skipped.
    if (console.stream() == nullptr) {
        const char* const wanted = std::getenv("VARNEL_TEST_CONSOLE");
        if (wanted != nullptr && std::string_view(wanted) == "required")
            FAIL() << "no console could be made";
        GTEST_SKIP() << "no console can be made here";
    }
    // Two, three and four bytes a character, and one cut by the end of a
    // piece the text goes in (4096 bytes).
    const std::string text = "D\xc3\xbcsseldorf \xe2\x82\xac \xf0\x9f\x98\x80 " + std::string(4074, 'a') + "\xc3\xa9!";
    const std::wstring characters = L"D\u00fcsseldorf \u20ac \U0001F600 " + std::wstring(4074, L'a') + L"\u00e9!";
    ASSERT_EQ(platform::write_stream(console.stream(), text.data(), text.size()), 0);
    EXPECT_EQ(console.shown(characters.size()), characters);
}

TEST(Console, GivesFilesTheUtf8Bytes)
{
    const test::TempDir dir;
    const std::string path = dir / "out";
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text = "D\xc3\xbcsseldorf \xe2\x82\xac\n";
    EXPECT_EQ(platform::write_stream(file, text.data(), text.size()), 0);
    std::fclose(file);
    EXPECT_EQ(test::read_file(path), text);
}

} // namespace
} // namespace varnel
