// Writes a realistic day file for benchmarks: a full day of eight-channel
// samples at a given rate, from a fixed seed, so that every run measures the
// same bytes.
//
//   generate_day RATE STYLE ENDING [SEED] > 010208.txt
//
// RATE: samples a second (1, 10, 50, ...); STYLE: eng ("%.3f" values with
// signs), adc (integer counts 0 to 65535) or exp (values with exponents);
// ENDING: lf or crlf.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t state = 88172645463325252ull;

std::uint64_t next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

double uniform()
{
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: generate_day RATE eng|adc|exp lf|crlf [SEED]\n", stderr);
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const std::string style = argv[2];
    const char* ending = std::strcmp(argv[3], "crlf") == 0 ? "\r\n" : "\n";
    if (argc > 4)
        state ^= std::strtoull(argv[4], nullptr, 10) * 0x9E3779B97F4A7C15ull;
    if (rate < 1 || (style != "eng" && style != "adc" && style != "exp")) {
        std::fputs("generate_day: bad rate or style\n", stderr);
        return 2;
    }

    // Each channel drifts around a level of its own, as sensors do.
    double level[8] = {12.5, -3.25, 230.0, 0.5, 1013.2, 45.0, -7.75, 20000.0};
    double adc[8] = {1200, 33000, 65000, 15, 40000, 2048, 30000, 500};
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (int t = 0; t < 86400; ++t) {
        for (int k = 0; k < rate; ++k) {
            std::printf("%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
            for (int c = 0; c < 8; ++c) {
                const char* gap = c % 2 == 0 ? "\t" : " ";
                if (style == "adc") {
                    adc[c] += (uniform() - 0.5) * 200;
                    if (adc[c] < 0)
                        adc[c] = 0;
                    if (adc[c] > 65535)
                        adc[c] = 65535;
                    std::printf("%s%d", gap, static_cast<int>(adc[c]));
                } else {
                    level[c] += (uniform() - 0.5) * 0.01 * (1 + std::abs(level[c]) * 0.01);
                    const double value = level[c] + (uniform() - 0.5) * 0.1;
                    std::printf(style == "eng" ? "%s%.3f" : "%s%.4e", gap, value);
                }
            }
            std::fputs(ending, stdout);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
