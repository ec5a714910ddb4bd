// The comparison point for the benchmark: the minute job done the plain
// way, one fscanf and one fprintf at a time, with running sums.
//
//   scanf_baseline DAYFILE RESULTFILE
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::FILE* in = std::fopen(argv[1], "r");
    std::FILE* out = std::fopen(argv[2], "w");
    if (in == nullptr || out == nullptr)
        return 1;
    int hour = 0, minute = 0, second = 0;
    char s1 = 0, s2 = 0;
    float v[8];
    float sum[8] = {};
    long n = 0;
    long key = -1;
    int label = 0;
    // Divides by n, so both calls are guarded by n > 0; it also reads label, which still belongs
    // to the finished minute when it is called.
    const auto write = [&] {
        std::fprintf(out, "%d\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\n", label, static_cast<double>(sum[0] / n),
                     static_cast<double>(sum[1] / n), static_cast<double>(sum[2] / n), static_cast<double>(sum[3] / n),
                     static_cast<double>(sum[4] / n), static_cast<double>(sum[5] / n), static_cast<double>(sum[6] / n),
                     static_cast<double>(sum[7]) / static_cast<double>(n));
    };
    // Ends at the first record that does not give all 13 conversions, so a malformed line stops
    // the reading just as the end of the file does.
    while (std::fscanf(in, "%d%c%d%c%d%f%f%f%f%f%f%f%f", &hour, &s1, &minute, &s2, &second, &v[0], &v[1], &v[2], &v[3],
                       &v[4], &v[5], &v[6], &v[7])
           == 13) {
        // 12:34:56 gives the key 45240 and the label 754; the starting key -1 makes the first
        // record open a minute.
        const long k = hour * 3600L + minute * 60L;
        if (k != key) {
            if (n > 0)
                write();
            key = k;
            label = hour * 60 + minute;
            n = 0;
            for (float& s : sum)
                s = 0;
        }
        ++n;
        for (int c = 0; c < 8; ++c)
            sum[c] += v[c];
    }
    // No later record closes the last minute.
    if (n > 0)
        write();
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
