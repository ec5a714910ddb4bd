// The tests' processes, temporary folders and failing calls on Windows.
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>

#include <windows.h>

#include "platform/windows/platform_windows.hpp"
#include "test_support.hpp"

namespace varnel::test {

std::string native_path(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}
namespace {

std::wstring wide(const std::string& text)
{
    return std::filesystem::path(text).wstring();
}

// One argument as the C runtime of the started program splits it again.
std::wstring quoted(const std::wstring& argument)
{
    // Backslashes are held back until the next character shows what they mean, as they are special
    // only in front of a double quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each pending backslash is doubled and one more escapes the quote, so one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // they stay as they are.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled, or the last one
    // would escape it.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::string& path, bool for_writing)
{
    // TRUE lets a started program inherit the handle. Opening for writing empties an existing
    // file, and a failed open throws, so callers never get an invalid handle.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    const HANDLE file = ::CreateFileW(wide(path).c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                      for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return file;
}

// The processes that start_program started, by their id.
std::map<int, HANDLE>& started()
{
    // An open handle keeps Windows from giving the id to another process, so an id stays good
    // until wait_program closes its handle and erases the entry.
    static std::map<int, HANDLE> processes;
    return processes;
}

int start(const std::string& program, const std::vector<std::string>& arguments, const std::string& dir, HANDLE in,
          HANDLE out, HANDLE err)
{
    std::wstring command = quoted(wide(program));
    for (const std::string& argument : arguments)
        command += L" " + quoted(wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring folder = wide(dir);
    // CreateProcessW may write into the command line, so it gets a buffer it can change. With no
    // application name given, the program is taken from the first quoted word.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                         &process)
        == 0)
        throw std::runtime_error("cannot start " + program + " in " + dir + ": Windows error "
                                 + std::to_string(::GetLastError()));
    ::CloseHandle(process.hThread);
    const auto id = static_cast<int>(process.dwProcessId);
    started()[id] = process.hProcess;
    return id;
}

} // namespace

std::string TempDir::make()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = std::filesystem::temp_directory_path()
                          / ("varnel-test-" + std::to_string(random() % 1000000000));
        // create_directory returns false for a folder that already exists, so one made by another
        // run is not shared; the loop then draws a new number, with 100 draws at most.
        if (std::filesystem::create_directory(path))
            return path.string();
    }
    throw std::runtime_error("cannot make a temporary folder");
}

bool plain_folder()
{
    // Windows folders have no unnamed files, nor a lock a run depends on.
    return false;
}

const platform::SystemCalls& folder_calls()
{
    return platform::system_calls();
}

bool unnamed_files_work(const std::string&)
{
    return false;
}

RunResult run_program(const std::string& program, const std::string& dir, std::string_view input,
                      const RunOptions& options)
{
    const TempDir io;
    write_file(io / "in", input);
    const HANDLE in = inheritable(options.stdin_path.empty() ? io / "in" : options.stdin_path, false);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (options.stdout_closed_pipe) {
        // The attributes make both ends inheritable, so the read end must be closed before the
        // start; otherwise the program would hold it open itself and its writes would not fail.
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
        HANDLE read_end = nullptr;
        if (::CreatePipe(&read_end, &out, &attributes, 0) == 0)
            throw std::runtime_error("cannot make a pipe");
        ::CloseHandle(read_end);
    } else {
        out = inheritable(options.stdout_path.empty() ? io / "out" : options.stdout_path, true);
    }
    const HANDLE err = inheritable(io / "err", true);
    const int id = start(program, options.arguments, dir, in, out, err);
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    RunResult result;
    result.status = wait_program(id);
    if (options.stdout_path.empty() && !options.stdout_closed_pipe)
        result.out = read_file(io / "out");
    result.err = read_file(io / "err");
    return result;
}

int start_program(const std::string& program, const std::string& dir, const std::string& input_path)
{
    const HANDLE in = inheritable(input_path, false);
    const HANDLE null = inheritable("NUL", true);
    const int id = start(program, {}, dir, in, null, null);
    ::CloseHandle(in);
    ::CloseHandle(null);
    return id;
}

// An id can be waited for once: its entry is erased here, and a second call makes at throw
// std::out_of_range. Codes with the top bit set come out negative: 0xC0000005 gives -1073741819.
int wait_program(int pid)
{
    const HANDLE process = started().at(pid);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    started().erase(pid);
    return static_cast<int>(code);
}

// 137 is 128 + 9, what wait_program returns on POSIX after SIGKILL, so tests see one value on both
// systems. The entry stays, and wait_program still has to close the handle.
void stop_program(int pid)
{
    ::TerminateProcess(started().at(pid), 137);
}

bool system_has(Need need)
{
    // A folder cannot be opened as a stream, there is no file size limit,
    // and a console is no pseudo-terminal that a test could type at; the
    // command prompt leaves wildcards to the programs.
    return need == Need::wildcards_in_arguments;
}

// As the constructor throws, no TerminalRun ever exists here, and the members below only complete
// the class.
TerminalRun::TerminalRun(const std::string&, const std::string&, const std::vector<std::string>&)
{
    throw std::logic_error("there are no pseudo-terminals on Windows");
}

TerminalRun::~TerminalRun() = default;

bool TerminalRun::read_more(std::string&)
{
    return false;
}

std::string TerminalRun::read_until(std::string_view)
{
    return {};
}

void TerminalRun::type(std::string_view)
{
}

std::string TerminalRun::read_to_end()
{
    return {};
}

namespace {

// The Windows calls report through the last error, so the chosen errno value is translated: ENOSPC
// becomes a full disk, and any other value a general failure.
bool fails_now()
{
    if (!FailingCalls::next_fails())
        return false;
    ::SetLastError(FailingCalls::failing_error() == ENOSPC ? ERROR_DISK_FULL : ERROR_GEN_FAILURE);
    return true;
}

const platform::SystemCalls& real()
{
    return platform::system_calls();
}

// The entries follow the order of the members of SystemCalls. create fails with an invalid handle;
// write, flush, show and replace fail with false. remove, close and random are not counted, so
// they do not shift the number of the failing call.
const platform::SystemCalls failing_calls{
    [](const wchar_t* path) { return fails_now() ? INVALID_HANDLE_VALUE : real().create(path); },
    [](void* file, const void* data, unsigned long size, unsigned long* written) {
        return fails_now() ? false : real().write(file, data, size, written);
    },
    [](void* file) { return fails_now() ? false : real().flush(file); },
    [](void* file) { return fails_now() ? false : real().show(file); },
    [](void* file, const wchar_t* to) { return fails_now() ? false : real().replace(file, to); },
    // Removing and closing are what a failure does, and the random source
    // has no failure to speak of; they do not fail here.
    [](void* file) { return real().remove(file); },
    [](void* file) { real().close(file); },
    [](void* buffer, unsigned long size) { return real().random(buffer, size); },
};

} // namespace

const platform::SystemCalls& FailingCalls::calls()
{
    return failing_calls;
}

} // namespace varnel::test
