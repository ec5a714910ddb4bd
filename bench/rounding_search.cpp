// Searches the cases behind the reader's conversions (see
// rounding_search.hpp): every mantissa of up to eight digits at every
// power from -22 to 22, and SAMPLE mantissas of nine to sixteen digits at
// each power (the sixteen digits' 10^16 cannot all be run); then SAMPLE
// decimals of the long values next to float midpoints for each length of
// their fraction (see check_midpoint).
//
//   rounding_search [THREADS] [SAMPLE]
//
// Prints the counts and every case that fails, and exits 1 if any did.
// Some minutes on 15 processors.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rounding_search.hpp"

int main(int argc, char** argv)
{
    using namespace varnel::rounding;
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                      : std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t sample = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;
    std::atomic<int> next_power{-max_power};
    std::mutex lock;
    Faults all;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            const auto report = [&](const std::string& text) {
                const std::lock_guard<std::mutex> held(lock);
                std::printf("%s\n", text.c_str());
            };
            for (int power = next_power++; power <= max_power; power = next_power++) {
                Faults faults;
                for (std::uint64_t m = 1; m < 100'000'000; ++m)
                    check(m, power, true, faults, report);
                std::uint64_t state = std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint64_t>(power + 100);
                for (std::uint64_t i = 0; i < sample; ++i) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    check(mantissa_of(state, 9 + static_cast<unsigned>(i % 8)), power, false, faults, report);
                }
                const std::lock_guard<std::mutex> held(lock);
                all += faults;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // The long values' decimals next to float midpoints, SAMPLE of them for
    // each length of fraction.
    Faults near;
    std::uint64_t state = 0x2545F4914F6CDD1D;
    for (unsigned f = 0; f <= 14; ++f) {
        for (std::uint64_t i = 0; i < sample; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const std::uint64_t odd = (std::uint64_t{1} << 24) | (state & 0xFFFFFF) | 1;
            check_midpoint(odd, static_cast<unsigned>(1 + (state >> 40) % 57), f, near,
                           [](const std::string& text) { std::printf("%s\n", text.c_str()); });
        }
    }
    std::printf("long values next to midpoints: %llu right between two floats as doubles, %llu of them with a "
                "fraction that is rounded twice\n",
                static_cast<unsigned long long>(near.midpoints), static_cast<unsigned long long>(near.twice_wrong));
    all.twice_wrong += near.twice_wrong;
    std::printf("doubles between two floats: %llu, rounded to another float than the decimal's: %llu\n"
                "products with the nearest 10^-k that gave another float than the quotient: %llu\n"
                "values scaled in one operation: %llu, other than the decimal's nearest float: %llu\n",
                static_cast<unsigned long long>(all.midpoints), static_cast<unsigned long long>(all.twice_wrong),
                static_cast<unsigned long long>(all.products_wrong), static_cast<unsigned long long>(all.scaled),
                static_cast<unsigned long long>(all.scaled_wrong));
    return all.none() ? 0 : 1;
}
