/*
 * Holds the helpers that work alike on each system: a temporary folder that removes itself, file
 * reading and writing, sample input and the counter behind failing calls. TempDir gets its folder
 * from make, which the platform's code supplies. The counter lives in file-level variables, so one
 * FailingCalls should exist at a time: its constructor resets the count and chooses a call, the
 * platform's wrappers ask next_fails at each counted call, and its destructor turns failing off.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/platform.hpp"

namespace varnel::test {

TempDir::TempDir() : path_(make())
{
}

TempDir::~TempDir()
{
    // Errors are dropped, since an exception from a destructor would end the test runner.
    std::error_code ignored;
    // A test may have taken the write bit off the folder or its files,
    // which on Windows keeps them from being removed.
    const auto writable = std::filesystem::perms::owner_all;
    std::filesystem::permissions(path_, writable, std::filesystem::perm_options::add, ignored);
    std::filesystem::recursive_directory_iterator entry(path_, ignored);
    // Links are passed over, because permissions follows them and could change files outside the
    // folder.
    for (; !ignored && entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored))
        if (!entry->is_symlink(ignored))
            std::filesystem::permissions(entry->path(), writable, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries_of(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory_iterator is unspecified, so sorting lets tests compare lists.
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string sample_day(int records)
{
    std::string day;
    char line[96];
    for (int i = 0; i < records; ++i) {
        // Spreads the records over the day: of 4 records, number 1 falls at 21600 seconds,
        // 06:00:00. The product needs long long, as a 32-bit int would overflow from record 24856
        // on.
        const auto t = static_cast<int>(static_cast<long long>(i) * 86400 / records);
        std::snprintf(line, sizeof line, "%02d:%02d:%02d %d.%03d -%d.5 3 4 5 6 7 %d\r\n", t / 3600, t / 60 % 60, t % 60,
                      i % 1000, i % 997, i % 13, i);
        day += line;
    }
    return day;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

int calls_made_ = 0;
int failing_call_ = 0;
int failing_error_ = EIO;

} // namespace

FailingCalls::FailingCalls(int failing_call, int error)
{
    calls_made_ = 0;
    failing_call_ = failing_call;
    failing_error_ = error;
}

FailingCalls::~FailingCalls()
{
    failing_call_ = 0;
}

int FailingCalls::calls_made()
{
    return calls_made_;
}

bool FailingCalls::next_fails()
{
    // Calls count from 1, so a failing_call_ of 0 never matches. Just the one call fails, and
    // later ones work again.
    return ++calls_made_ == failing_call_;
}

int FailingCalls::failing_error()
{
    return failing_error_;
}

std::string native(std::string_view text)
{
    const std::string_view end = platform::line_end();
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

std::string program_name(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

void make_read_only(const std::string& path)
{
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
}

} // namespace varnel::test
