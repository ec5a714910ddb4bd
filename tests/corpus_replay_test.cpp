// Replays every input of the fuzzing corpus, so that an input that once
// broke a rule is checked on every build.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/day_bytes.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

// Each input that breaks a rule is named with the rule, and the rest
// are still replayed.
TEST(FuzzCorpus, EveryInputKeepsTheRules)
{
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR))
        inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        const std::string rule = test::broken_day_rule(test::read_file(input.string()));
        EXPECT_TRUE(rule.empty()) << input.filename().string() << ": " << rule;
    }
    EXPECT_GT(inputs.size(), 10u);
}

} // namespace
} // namespace varnel
