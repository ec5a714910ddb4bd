// Writes a realistic day file for benchmarks: a full day of eight-channel
// samples at a given rate, from a fixed seed, so that every run measures the
// same bytes.
//
//   generate_day RATE STYLE ENDING [SEED] > 010208.txt
//
// RATE: samples a second (1, 10, 50, ...); STYLE: eng ("%.3f" values with
// signs), f4, f5, f6 (the same values as "%.4f" to "%.6f"), trim (as eng
// with trailing zeros dropped, and the point where none is left, as
// "%g"-style writers do), rand (as eng with 0 to 3 decimals at random for
// each value), adc (integer counts 0 to 65535), exp (values as "%.4e"),
// mixed ("%.3f", counts and "%.4e" in one record), waver (values that
// hover around zero and around powers of ten, so that the layout changes
// every few records) or sci (every value with an exponent, some wavering
// in sign and exponent); ENDING: lf or crlf.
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

// One wavering value of a "waver" day: channel `c` on side `side`.
void waver(int c, int side)
{
    const double jitter = uniform();
    switch (c) {
    case 0: // a signed offset around zero
    case 5:
        std::printf("%.3f", side == 0 ? -0.001 - jitter * 0.008 : 0.001 + jitter * 0.008);
        break;
    case 1: // a count around ten thousand
        std::printf("%d", side == 0 ? 9990 + static_cast<int>(jitter * 9) : 10001 + static_cast<int>(jitter * 9));
        break;
    case 2: // a level around a hundred
        std::printf("%.3f", side == 0 ? 99.9 + jitter * 0.09 : 100.001 + jitter * 0.09);
        break;
    case 3: // an offset around zero that at times steps up to ten
        std::printf("%.4f", side == 0 ? -0.0001 - jitter * 0.5 : side == 1 ? 0.0001 + jitter * 0.5 : 10 + jitter);
        break;
    case 4: // a pressure around a thousand
        std::printf("%.2f", side == 0 ? 999.0 + jitter * 0.9 : 1000.01 + jitter * 0.9);
        break;
    case 6: // a temperature around zero
        std::printf("%.2f", side == 0 ? -0.01 - jitter * 0.9 : 0.01 + jitter * 0.9);
        break;
    default: // a steady channel
        std::printf("%.3f", 20000.0 + jitter);
    }
}

// One value of a "sci" day: every channel with four fraction digits and an
// exponent; channels 0 to 3 waver in sign or exponent.
void sci(int c, int side)
{
    const double jitter = uniform();
    const double steady[8] = {0, 0, 0, 0, 1013.25, -7.75e-3, 45.5, 2.0e4};
    double value = steady[c] * (1 + (jitter - 0.5) * 1e-3);
    switch (c) {
    case 0:
    case 1: // around zero, in sign and exponent
        value = (side == 0 ? -1 : 1) * (1e-4 + jitter * 3e-3);
        break;
    case 2: // around a thousand
        value = side == 0 ? 999.0 + jitter * 0.9 : 1000.01 + jitter * 0.9;
        break;
    case 3: // a signed level
        value = side == 0 ? -6.5e2 * (1 + jitter * 0.01) : side == 1 ? 6.5e2 * (1 + jitter * 0.01) : 1.2345e-3 + jitter;
        break;
    default:
        break;
    }
    std::printf(c % 2 == 0 ? "%.4e" : "%.4E", value);
}

// A value as "%.3f" with its trailing zeros dropped, and its point where
// no fraction digit is left.
void trimmed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::size_t n = std::strlen(text);
    while (text[n - 1] == '0')
        --n;
    if (text[n - 1] == '.')
        --n;
    text[n] = '\0';
    std::fputs(text, stdout);
}

bool known(const std::string& style)
{
    for (const char* name : {"eng", "f4", "f5", "f6", "trim", "rand", "adc", "exp", "mixed", "waver", "sci"})
        if (style == name)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: generate_day RATE eng|f4|f5|f6|trim|rand|adc|exp|mixed|waver|sci lf|crlf [SEED]\n", stderr);
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const std::string style = argv[2];
    const char* ending = std::strcmp(argv[3], "crlf") == 0 ? "\r\n" : "\n";
    if (argc > 4)
        state ^= std::strtoull(argv[4], nullptr, 10) * 0x9E3779B97F4A7C15ull;
    if (rate < 1 || !known(style)) {
        std::fputs("generate_day: bad rate or style\n", stderr);
        return 2;
    }

    // Each channel drifts around a level of its own, as sensors do.
    double level[8] = {12.5, -3.25, 230.0, 0.5, 1013.2, 45.0, -7.75, 20000.0};
    double adc[8] = {1200, 33000, 65000, 15, 40000, 2048, 30000, 500};
    // Which side of its zero or power of ten each wavering value is on;
    // each goes over now and then, so that a record's layout changes about
    // once in seven records and a day holds some two hundred layouts.
    int side[8] = {};
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (int t = 0; t < 86400; ++t) {
        for (int k = 0; k < rate; ++k) {
            std::printf("%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
            for (int c = 0; c < 8; ++c) {
                const char* gap = c % 2 == 0 ? "\t" : " ";
                if (style == "waver" || style == "sci") {
                    const int sides = c == 3 ? 3 : 2;
                    if (uniform() < 0.022)
                        side[c] = (side[c] + 1 + static_cast<int>(uniform() * (sides - 1))) % sides;
                    std::printf("%s", gap);
                    if (style == "waver")
                        waver(c, side[c]);
                    else
                        sci(c, side[c]);
                } else if (style == "adc" || (style == "mixed" && c % 3 == 1)) {
                    adc[c] += (uniform() - 0.5) * 200;
                    if (adc[c] < 0)
                        adc[c] = 0;
                    if (adc[c] > 65535)
                        adc[c] = 65535;
                    std::printf("%s%d", gap, static_cast<int>(adc[c]));
                } else {
                    level[c] += (uniform() - 0.5) * 0.01 * (1 + std::abs(level[c]) * 0.01);
                    const double value = level[c] + (uniform() - 0.5) * 0.1;
                    std::fputs(gap, stdout);
                    if (style == "trim")
                        trimmed(value);
                    else if (style == "rand")
                        std::printf("%.*f", static_cast<int>(uniform() * 4), value);
                    else if (style == "exp" || (style == "mixed" && c % 3 == 2))
                        std::printf("%.4e", value);
                    else
                        std::printf("%.*f", style == "f4" ? 4 : style == "f5" ? 5 : style == "f6" ? 6 : 3, value);
                }
            }
            std::fputs(ending, stdout);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
