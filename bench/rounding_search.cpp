// Searches every case that the layout accelerators convert by rounding
// twice: a mantissa of at most eight digits, times or divided by a power
// of ten from 10^0 to 10^22 in one IEEE double operation, then rounded to
// float.  Rounding twice can differ from rounding once only where the
// double lies right between two floats; for each such double the float is
// compared with the decimal's nearest float, which std::from_chars gives.
// The same quotients are also taken as products with the double nearest
// 10^-k, as the AVX2 accelerator takes them, and their floats compared with
// the quotients' floats.
//
//   rounding_search [THREADS]
//
// Prints how many doubles lay between two floats and how many of them
// rounded to another float than the decimal's, and how many products gave
// another float than their quotient; exits 1 when any did.  It
// takes some minutes on one processor (45 powers of 10^8 mantissas each).
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int max_power = 22;

// The decimal m * 10^power as text, for std::from_chars.
std::string decimal(std::uint64_t m, int power)
{
    return std::to_string(m) + "e" + std::to_string(power);
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                      : std::max(1u, std::thread::hardware_concurrency());
    double powers[max_power + 1];
    double inverses[max_power + 1];
    powers[0] = 1;
    for (int k = 1; k <= max_power; ++k)
        powers[k] = powers[k - 1] * 10;
    for (int k = 0; k <= max_power; ++k)
        inverses[k] = 1.0 / powers[k];
    std::atomic<int> next_power{-max_power};
    std::atomic<std::uint64_t> midpoints{0}, wrong{0}, products_wrong{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int power = next_power++; power <= max_power; power = next_power++) {
                std::uint64_t found = 0, bad = 0, bad_products = 0;
                for (std::uint64_t m = 1; m < 100'000'000; ++m) {
                    const auto wide = static_cast<double>(m);
                    const double value = power < 0 ? wide / powers[-power] : wide * powers[power];
                    if (power < 0 && static_cast<float>(wide * inverses[-power]) != static_cast<float>(value)) {
                        ++bad_products;
                        std::printf("%s: as a product %a, as a quotient %a\n", decimal(m, power).c_str(),
                                    static_cast<double>(static_cast<float>(wide * inverses[-power])),
                                    static_cast<double>(static_cast<float>(value)));
                    }
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &value, sizeof bits);
                    if ((bits & 0x1FFFFFFF) != 0x10000000)
                        continue;
                    ++found;
                    const std::string text = decimal(m, power);
                    float nearest = 0;
                    std::from_chars(text.data(), text.data() + text.size(), nearest);
                    if (static_cast<float>(value) != nearest) {
                        ++bad;
                        std::printf("%s: rounded twice %a, once %a\n", text.c_str(),
                                    static_cast<double>(static_cast<float>(value)), static_cast<double>(nearest));
                    }
                }
                midpoints += found;
                wrong += bad;
                products_wrong += bad_products;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::printf("doubles between two floats: %llu, rounded to another float than the decimal's: %llu\n"
                "products with the nearest 10^-k that gave another float than the quotient: %llu\n",
                static_cast<unsigned long long>(midpoints.load()), static_cast<unsigned long long>(wrong.load()),
                static_cast<unsigned long long>(products_wrong.load()));
    return wrong.load() == 0 && products_wrong.load() == 0 ? 0 : 1;
}
