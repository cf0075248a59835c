/*
 * Keeps the records that the log manager sends to its listeners, so a test can query them later.
 * LogCapture registers one RecordingLogListener for its own lifetime; the listener appends and
 * copies its list under one mutex. The queries loop over such a copy, so records that arrive
 * meanwhile do not disturb them.
 */
#include "logcapture.h"

#include <OpenThreads/ScopedLock>

namespace VelmoraTest {

std::string UnitOf(const std::string& path)
{
    // The name is cut at its first dot: "src/core/log.cpp" gives "log", and "a.test.cpp" gives
    // "a".
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void RecordingLogListener::LogMessage(Velmora::LogLevel::e level, const std::string& file,
                                      const std::string& function, int line, const std::string& text)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    // Only the unit is stored, so Has() must be given "log" and not a path.
    mRecords.push_back(LogRecord{level, UnitOf(file), function, line, text});
}

std::vector<LogRecord> RecordingLogListener::Records() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    return mRecords;
}

void RecordingLogListener::Clear()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    mRecords.clear();
}

LogCapture::LogCapture()
    : mListener(new RecordingLogListener)
{
    Velmora::LogManager::GetInstance()->AddListener(mListener.get());
}

LogCapture::~LogCapture()
{
    Velmora::LogManager::GetInstance()->RemoveListener(mListener.get());
}

std::size_t LogCapture::Count(const std::string& text) const
{
    std::size_t count = 0;
    // Records() returns a temporary copy, which the range-for keeps alive until the loop ends.
    for (const LogRecord& record : Records())
    {
        count += record.text == text ? 1 : 0;
    }
    return count;
}

bool LogCapture::Has(Velmora::LogLevel::e level, const std::string& unit, const std::string& function,
                     const std::string& text) const
{
    for (const LogRecord& record : Records())
    {
        if (record.level == level && record.unit == unit && record.function == function && record.text == text)
        {
            return true;
        }
    }
    return false;
}

std::vector<std::string> LogCapture::Texts() const
{
    std::vector<std::string> texts;
    for (const LogRecord& record : Records())
    {
        texts.push_back(record.text);
    }
    return texts;
}

}  // namespace VelmoraTest
