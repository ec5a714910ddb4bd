// Replays every input of the fuzzing corpus, so that an input that once
// broke a rule is checked on every build.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/day_bytes.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

TEST(FuzzCorpus, EveryInputKeepsTheRules)
{
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        const std::string bytes = test::read_file(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        test::check_day_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 10);
}

} // namespace
} // namespace varnel
