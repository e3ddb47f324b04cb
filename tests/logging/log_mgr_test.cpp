// LogMgr: what a registration holds and which loggers its teardown destroys, in which order.

#include "LoggingInspection.h"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "LogMgr.h"

namespace {

// Records its own destruction, and can look around at that moment.
class RecordingLogger : public Logger {
public:
    RecordingLogger(int id, std::vector<int>& destroyed, std::function<void()> onDestroy = {})
        : id(id), destroyed(destroyed), onDestroy(std::move(onDestroy))
    {
    }
    ~RecordingLogger() override
    {
        destroyed.push_back(id);
        if (onDestroy)
            onDestroy();
    }
    void Write(const char*) override {}

private:
    int id;
    std::vector<int>& destroyed;
    std::function<void()> onDestroy;
};

std::vector<const Logger*> Registered(const LogMgr& registry)
{
    std::vector<const Logger*> loggers;
    for (const LoggerNode* node = LoggingInspection::Loggers(registry); node; node = node->next)
        loggers.push_back(node->logger);
    return loggers;
}

TEST(LogMgr, ModuleRegistryStartsEmpty) { EXPECT_EQ(LoggingInspection::Loggers(logMgr), nullptr); }

TEST(LogMgr, NullIsIgnored)
{
    LogMgr registry;
    EXPECT_FALSE(registry.AddLogger(nullptr));
    EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr);
}

TEST(LogMgr, TeardownDestroysNewestFirst)
{
    std::vector<int> destroyed;
    {
        LogMgr registry;
        auto* first = new RecordingLogger(1, destroyed);
        auto* second = new RecordingLogger(2, destroyed);
        auto* third = new RecordingLogger(3, destroyed);
        for (Logger* logger :
             {static_cast<Logger*>(first), static_cast<Logger*>(second), static_cast<Logger*>(third)}) {
            EXPECT_TRUE(registry.AddLogger(logger));
            EXPECT_EQ(LoggingInspection::ReferenceCount(*logger), 1);
        }
        EXPECT_EQ(Registered(registry), (std::vector<const Logger*>{third, second, first}));
        EXPECT_TRUE(destroyed.empty());
    }
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
}

TEST(LogMgr, LoggerRegisteredTwiceIsDestroyedOnce)
{
    std::vector<int> destroyed;
    int countSeenInBetween = -1;
    RecordingLogger* twice = new RecordingLogger(1, destroyed);
    {
        LogMgr registry;
        // Registered between the two registrations of twice, so it is destroyed between them too.
        auto* between = new RecordingLogger(
            2, destroyed, [&] { countSeenInBetween = LoggingInspection::ReferenceCount(*twice); });
        EXPECT_TRUE(registry.AddLogger(twice));
        EXPECT_TRUE(registry.AddLogger(between));
        EXPECT_TRUE(registry.AddLogger(twice));
        EXPECT_EQ(LoggingInspection::ReferenceCount(*twice), 2);
        EXPECT_EQ(Registered(registry).size(), 3u);
    }
    EXPECT_EQ(countSeenInBetween, 1);
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

TEST(LogMgr, LoggerWithAnotherHolderSurvives)
{
    std::vector<int> destroyed;
    auto otherHolder = std::make_unique<LogMgr>();
    auto* shared = new RecordingLogger(1, destroyed);
    ASSERT_TRUE(otherHolder->AddLogger(shared));
    {
        LogMgr registry;
        EXPECT_TRUE(registry.AddLogger(shared));
        EXPECT_EQ(LoggingInspection::ReferenceCount(*shared), 2);
    }
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(LoggingInspection::ReferenceCount(*shared), 1);
    otherHolder.reset();
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
}

} // namespace
