/*
 * Sends records through the log manager and the console handler and compares what comes out with
 * what went in. The manager is one shared instance, so a test that counts listeners measures
 * against the number found at its start, not against zero. Listeners are reference counted, and
 * two of the tests turn on that: one listener takes itself off during delivery, another logs while
 * it is being destroyed. The remaining tests pin the console line format and check that concurrent
 * logging loses no record.
 */
#include <Velmora/log.h>

#include "logcapture.h"
#include "notifycapture.h"

#include <gtest/gtest.h>

#include <OpenThreads/Thread>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::NotifyCapture;
using VelmoraTest::RecordingLogListener;

namespace {

// Removes itself from the manager while a record is being handed out.
class SelfRemovingListener : public LogListener
{
public:
    void LogMessage(LogLevel::e, const std::string&, const std::string&, int, const std::string&) override
    {
        ++calls;
        // The test holds its own reference, so the object outlives this call and its count can
        // still be read afterwards.
        LogManager::GetInstance()->RemoveListener(this);
    }
    int calls = 0;
};

// Logs from its destructor: removing its last reference must not deadlock the manager.
class LoggingOnDestructionListener : public LogListener
{
public:
    void LogMessage(LogLevel::e, const std::string&, const std::string&, int, const std::string&) override {}

protected:
    // Protected because the object dies when its last reference is dropped, not through a direct
    // delete.
    ~LoggingOnDestructionListener() override { VELMORA_LOG_INFO("listener gone"); }
};

}  // namespace

TEST(LogManager, SingletonIsOneInstance)
{
    EXPECT_EQ(LogManager::GetInstance(), LogManager::GetInstance());
    EXPECT_NE(LogManager::GetInstance(), nullptr);
}

TEST(LogManager, RecordCarriesLevelUnitFunctionLineAndText)
{
    LogCapture capture;
    // The macro must stay on the very next source line; anything put between the two shifts the
    // recorded line and fails the test.
    const int line = __LINE__ + 1;
    VELMORA_LOG_WARNING("value " << 42 << " and " << 1.5);

    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::SeverityWarning);
    // The unit is the source file's name without folder or extension. The function is TestBody
    // because GoogleTest turns the body of a TEST into a method of that name.
    EXPECT_EQ(records[0].unit, "log_test");
    EXPECT_EQ(records[0].function, "TestBody");
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].text, "value 42 and 1.5");
}

TEST(LogManager, ListenerRegisteredTwiceReceivesTwiceAndIsRemovedOnceAtATime)
{
    osg::ref_ptr<RecordingLogListener> listener = new RecordingLogListener;
    LogManager* manager = LogManager::GetInstance();
    const std::size_t before = manager->GetNumListeners();

    manager->AddListener(listener.get());
    manager->AddListener(listener.get());
    EXPECT_EQ(manager->GetNumListeners(), before + 2);
    // Indices start at zero, so with 3 listeners beforehand the first addition sits at index 3:
    // new listeners go to the end.
    EXPECT_EQ(manager->GetListener(before), listener.get());

    manager->LogMessage(LogLevel::SeverityInfo, "f", "g", 1, "twice");
    EXPECT_EQ(listener->Records().size(), 2u);

    manager->RemoveListener(listener.get());
    manager->LogMessage(LogLevel::SeverityInfo, "f", "g", 1, "once");
    EXPECT_EQ(listener->Records().size(), 3u);

    manager->RemoveListener(listener.get());
    // The listener is no longer registered by now; this extra removal must not take off somebody
    // else's entry.
    manager->RemoveListener(listener.get());
    EXPECT_EQ(manager->GetNumListeners(), before);
    manager->LogMessage(LogLevel::SeverityInfo, "f", "g", 1, "none");
    EXPECT_EQ(listener->Records().size(), 3u);
}

TEST(LogManager, NullListenerIsIgnored)
{
    LogManager* manager = LogManager::GetInstance();
    const std::size_t before = manager->GetNumListeners();
    manager->AddListener(nullptr);
    EXPECT_EQ(manager->GetNumListeners(), before);
    // Had the null been stored, this delivery would run into it.
    manager->LogMessage(LogLevel::SeverityError, "f", "g", 1, "still fine");
}

TEST(LogManager, ListenerRemovingItselfFinishesAndLaterListenersStillReceive)
{
    osg::ref_ptr<SelfRemovingListener> first = new SelfRemovingListener;
    LogManager::GetInstance()->AddListener(first.get());
    // Registered after the self-removing listener, so it stands behind the entry that vanishes
    // during delivery. A walk over the live list could skip it and lose "first".
    LogCapture later;

    LogManager::GetInstance()->LogMessage(LogLevel::SeverityError, "f", "g", 1, "first");
    LogManager::GetInstance()->LogMessage(LogLevel::SeverityError, "f", "g", 1, "second");

    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(later.Texts(), (std::vector<std::string>{"first", "second"}));
}

TEST(LogManager, RemovingLastReferenceOfListenerThatLogsDoesNotDeadlock)
{
    LogCapture capture;
    // A plain pointer on purpose: the manager then holds the only reference, and RemoveListener
    // destroys the object. The pointer must not be used after that.
    LogListener* listener = new LoggingOnDestructionListener;
    LogManager::GetInstance()->AddListener(listener);
    LogManager::GetInstance()->RemoveListener(listener);
    EXPECT_EQ(capture.Count("listener gone"), 1u);
}

TEST(ConsoleLogHandler, WritesLastThirtyCharactersOfThePathAtMappedSeverity)
{
    struct Case
    {
        // A plain int, so that values outside the four mapped levels can be tried; 0, 9 and -1 all
        // fall back to ALWAYS.
        int level;
        std::string path;
        osg::NotifySeverity severity;
        std::string line;
    };
    // With "/a/" in front the path has 33 characters and loses its first three; with "x" it has 31
    // and loses one. Exactly 30 stay whole, and shorter paths are not padded.
    const std::string exactly30 = "abcdefghijklmnopqrstuvwxyz0123";
    const std::vector<Case> cases = {
        {1, "/a/" + exactly30, osg::FATAL, "File: " + exactly30 + " Line: 7 Message: text\n"},
        {2, exactly30, osg::DEBUG_INFO, "File: " + exactly30 + " Line: 7 Message: text\n"},
        {3, "short.cpp", osg::WARN, "File: short.cpp Line: 7 Message: text\n"},
        {4, "x" + exactly30, osg::INFO, "File: " + exactly30 + " Line: 7 Message: text\n"},
        {0, "a.cpp", osg::ALWAYS, "File: a.cpp Line: 7 Message: text\n"},
        {9, "a.cpp", osg::ALWAYS, "File: a.cpp Line: 7 Message: text\n"},
        {-1, "a.cpp", osg::ALWAYS, "File: a.cpp Line: 7 Message: text\n"},
    };
    osg::ref_ptr<ConsoleLogHandler> handler = new ConsoleLogHandler;
    for (const Case& testCase : cases)
    {
        NotifyCapture notify;
        handler->LogMessage(static_cast<LogLevel::e>(testCase.level), testCase.path, "NeverShown", 7, "text");
        // The handler flushes twice; the second flush hands over an empty message.
        std::vector<std::pair<osg::NotifySeverity, std::string>> messages;
        for (const auto& message : notify.Messages())
        {
            if (!message.second.empty())
            {
                messages.push_back(message);
            }
        }
        ASSERT_EQ(messages.size(), 1u) << testCase.level;
        EXPECT_EQ(messages[0].first, testCase.severity) << testCase.level;
        EXPECT_EQ(messages[0].second, testCase.line) << testCase.level;
    }
}

TEST(LogManager, RecordsFromManyThreadsAllArriveWhileListenersComeAndGo)
{
    LogCapture capture;
    const int threads = 4;
    const int perThread = 500;
    std::atomic<bool> stop{false};

    std::thread churn([&] {
        while (!stop)
        {
            osg::ref_ptr<RecordingLogListener> transient = new RecordingLogListener;
            LogManager::GetInstance()->AddListener(transient.get());
            LogManager::GetInstance()->RemoveListener(transient.get());
        }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs.
        loggers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
            {
                VELMORA_LOG_DEBUG("thread " << t << " record " << i);
            }
        });
    }
    for (std::thread& logger : loggers)
    {
        logger.join();
    }
    // Set only after the loggers are joined, so listeners keep coming and going throughout the
    // logging. Both joins must precede the count of 4 * 500 = 2000 records.
    stop = true;
    churn.join();

    EXPECT_EQ(capture.Records().size(), static_cast<std::size_t>(threads * perThread));
}
