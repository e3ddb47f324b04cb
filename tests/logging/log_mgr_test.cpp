// LogMgr: what a registration holds and which loggers its teardown destroys, in which order.

#include "LoggingInspection.h"
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "LogMgr.h"
#include "counted_allocations.h"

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

    int Id() const { return id; }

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

// The ids of the registered loggers, newest first; every one of them must be a RecordingLogger.
std::vector<int> RegisteredIds(const LogMgr& registry)
{
    std::vector<int> ids;
    for (const Logger* logger : Registered(registry))
        ids.push_back(static_cast<const RecordingLogger*>(logger)->Id());
    return ids;
}

TEST(LogMgr, NewRegistryIsEmptyWhateverItsStorageHeld)
{
    // Built over bytes that are not zero, unlike the module's static registry, whose storage is zero
    // before any constructor runs: a list head the constructor left unset shows here, and its teardown
    // would then walk garbage.
    alignas(LogMgr) unsigned char storage[sizeof(LogMgr)];
    std::memset(storage, 0xa5, sizeof storage);
    LogMgr* registry = new (storage) LogMgr;
    ASSERT_EQ(LoggingInspection::Loggers(*registry), nullptr);
    registry->~LogMgr();
}

TEST(LogMgr, EmptyTeardownReleasesNothing)
{
    if (!AllocationsAreCounted())
        GTEST_SKIP() << "operator delete belongs to the sanitizer in this build";
    std::optional<LogMgr> registry;
    registry.emplace();
    std::size_t releases = ReleasesSoFar();
    registry.reset();
    EXPECT_EQ(ReleasesSoFar(), releases);

    // The count does see a teardown's releases: one registration gives back its node and its logger.
    std::vector<int> destroyed;
    registry.emplace();
    ASSERT_TRUE(registry->AddLogger(new RecordingLogger(1, destroyed)));
    releases = ReleasesSoFar();
    registry.reset();
    EXPECT_EQ(ReleasesSoFar(), releases + 2);
}

TEST(LogMgr, NullIsIgnoredAndAllocatesNothing)
{
    if (!AllocationsAreCounted())
        GTEST_SKIP() << "operator new belongs to the sanitizer in this build";
    std::vector<int> destroyed;
    LogMgr registry;
    std::size_t allocations = AllocationsSoFar();
    EXPECT_FALSE(registry.AddLogger(nullptr));
    EXPECT_EQ(AllocationsSoFar(), allocations);
    EXPECT_EQ(LoggingInspection::Loggers(registry), nullptr);

    // A logger that is not null costs its node, so the count does see the registry's allocations.
    auto* logger = new RecordingLogger(1, destroyed);
    allocations = AllocationsSoFar();
    EXPECT_TRUE(registry.AddLogger(logger));
    EXPECT_EQ(AllocationsSoFar(), allocations + 1);
}

TEST(LogMgr, TeardownUnlistsEachLoggerBeforeDestroyingItNewestFirst)
{
    std::vector<int> destroyed;
    std::vector<std::vector<int>> listedAtDestruction;
    {
        LogMgr registry;
        const auto look = [&] { listedAtDestruction.push_back(RegisteredIds(registry)); };
        for (int id = 1; id <= 3; ++id) {
            auto* logger = new RecordingLogger(id, destroyed, look);
            EXPECT_TRUE(registry.AddLogger(logger));
            EXPECT_EQ(LoggingInspection::ReferenceCount(*logger), 1);
        }
        EXPECT_EQ(RegisteredIds(registry), (std::vector<int>{3, 2, 1}));
        EXPECT_TRUE(destroyed.empty());
    }
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
    // Each logger, from its destructor, no longer finds itself in the list, only the older ones.
    EXPECT_EQ(listedAtDestruction, (std::vector<std::vector<int>>{{2, 1}, {1}, {}}));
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
