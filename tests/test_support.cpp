#include "test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have taken the write bit off the folder.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries_of(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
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

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RunResult run_program(const std::string& program, const std::string& dir, std::string_view input,
                      const RunOptions& options)
{
    // The streams go through files, so that no pipe can fill up and stall.
    const TempDir io;
    write_file(io / "in", input);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open((io / "in").c_str(), O_RDONLY);
        const std::string out_path = options.stdout_path.empty() ? io / "out" : options.stdout_path;
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0
            || ::chdir(dir.c_str()) != 0)
            ::_exit(127);
        if (options.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(127);
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(127);
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    RunResult result;
    result.status = wait_program(pid);
    if (options.stdout_path.empty())
        result.out = read_file(io / "out");
    result.err = read_file(io / "err");
    return result;
}

namespace {

bool fails_now()
{
    if (++FailingCalls::calls_made != FailingCalls::failing_call)
        return false;
    errno = FailingCalls::failing_errno;
    return true;
}

} // namespace

const FileCalls FailingCalls::calls{
    [](const char* path, int flags, unsigned mode) { return fails_now() ? -1 : system_file_calls().open(path, flags, mode); },
    [](int fd, const void* data, std::size_t size) { return fails_now() ? -1L : system_file_calls().write(fd, data, size); },
    [](int fd) { return fails_now() ? -1 : system_file_calls().fsync(fd); },
    [](int fd) {
        // A failed close still releases the descriptor.
        const int result = system_file_calls().close(fd);
        return fails_now() ? -1 : result;
    },
    [](const char* from, const char* to) { return fails_now() ? -1 : system_file_calls().rename(from, to); },
    [](const char* path) { return system_file_calls().unlink(path); },
};

int start_program(const std::string& program, const std::string& dir, const std::string& input_path)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open(input_path.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0
            || ::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int wait_program(int pid)
{
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

} // namespace varnel::test
