// Times whole runs of a command and reports the median wall time and the
// largest peak resident memory.  Standard input comes from a file, so the
// programs' date dialog can be answered.
//
//   whole_process RUNS INPUT DIR COMMAND [ARGS...]
//
// Prints "median_seconds peak_kib" on one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: whole_process RUNS INPUT DIR COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<double> seconds;
    long peak_kib = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(argv[2], O_RDONLY);
            const int null = ::open("/dev/null", O_WRONLY);
            if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0 || ::chdir(argv[3]) != 0)
                ::_exit(127);
            ::execv(argv[4], argv + 4);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "whole_process: %s failed\n", argv[4]);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f %ld\n", seconds[seconds.size() / 2], peak_kib);
    return 0;
}
