// The rules' reader and decisions without a host: what only shows with many threads or odd input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Rules.h"

namespace {

const rules::Function functions[] = {{"BT_Init", false}, {"BT_SPP_Connect", false}, {"BT_SPP_SendData", false},
                                     {"BT_Exit", true}};
constexpr std::size_t functionCount = sizeof functions / sizeof functions[0];

struct Read {
    std::vector<rules::Rule> rules;
    rules::Parsed parsed;
    std::vector<std::string> errors;
};

Read ReadRules(const std::string& text)
{
    Read read;
    read.rules.resize(rules::MaxRules(text.data(), text.size()));
    read.parsed = rules::Parse(
        text.data(), text.size(), functions, functionCount, read.rules.data(), read.rules.size(),
        [](void* context, const rules::Error& error) {
            char what[256];
            rules::FormatError(error, what, sizeof what);
            static_cast<Read*>(context)->errors.push_back(what);
        },
        &read);
    read.rules.resize(read.parsed.ruleCount);
    return read;
}

TEST(Rules, APatternOfManyStarsIsJudgedAtOnce)
{
    // Matching that went back over every star would take longer than any test runs.
    const Read read = ReadRules(std::string(1000, '*') + "x 0\n" + std::string(500, '*') + "Connect 0\n");
    EXPECT_EQ(read.errors, std::vector<std::string>{"line 1, column 1: \"****************************************...\" "
                                                    "matches no function"});
    EXPECT_EQ(read.parsed.ruleCount, 1u);
}

TEST(Rules, EveryErrorOfAFileIsReportedInOrder)
{
    const Read read = ReadRules("BT_Foo 0\nBT_Init 0\nBT_Init x\nseed\n");
    EXPECT_EQ(read.errors, (std::vector<std::string>{
                               "line 1, column 1: unknown function \"BT_Foo\"",
                               "line 3, column 9: bad answer \"x\": a signed 32-bit number, in decimal or 0x "
                               "hexadecimal, or -",
                               "line 4, column 5: seed takes a whole number from 0 to 4294967295"}));
}

TEST(Rules, CountsStayExactWithEightThreadsDeciding)
{
    const Read read = ReadRules("BT_Init 0 every=3\n"
                                "BT_SPP_Connect 0 times=777\n"
                                "BT_SPP_* 0 probability=0.5 times=1000\n");
    ASSERT_TRUE(read.errors.empty());
    rules::RuleSet* set = rules::RuleSet::Create(read.rules.data(), read.rules.size(), 1, functionCount);
    ASSERT_NE(set, nullptr);
    constexpr int threads = 8, calls = 10000;
    std::atomic<int> affected[functionCount] = {};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            for (int i = 0; i < calls; ++i)
                for (std::size_t f = 0; f < 3; ++f)
                    if (set->Decide(f).rule)
                        ++affected[f];
        });
    for (std::thread& thread : running)
        thread.join();
    EXPECT_EQ(affected[0].load(), threads * calls / 3);
    EXPECT_EQ(affected[1].load(), 777 + 1000); // rule 2, then rule 3 for the calls rule 2 let through
    EXPECT_EQ(affected[2].load(), 1000);
    delete set;
}

} // namespace
