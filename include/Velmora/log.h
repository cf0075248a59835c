#pragma once

#include <Velmora/singleton.h>

#include <OpenThreads/Mutex>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace Velmora {

/// Level of a log record. The numbers are part of the record; nothing filters by them.
struct LogLevel
{
    enum e
    {
        SeverityAlways = 0,
        SeverityError = 1,
        SeverityDebug = 2,
        SeverityWarning = 3,
        SeverityInfo = 4
    };
};

/// Receiver of log records; reference counted and held by the log manager.
/// It may be called from any thread that logs, also several at once.
class LogListener : public osg::Referenced
{
public:
    virtual void LogMessage(LogLevel::e level, const std::string& file, const std::string& function,
                            int line, const std::string& text) = 0;
};

/// Writes one line per record to the toolkit's notify stream:
/// "File: <last 30 characters of the path> Line: <line> Message: <text>".
class ConsoleLogHandler : public LogListener
{
public:
    void LogMessage(LogLevel::e level, const std::string& file, const std::string& function, int line,
                    const std::string& text) override;

protected:
    ~ConsoleLogHandler() override = default;
};

/// Process-wide fan-out of log records to the registered listeners.
/// Listeners are called in registration order, outside the manager's lock.
class LogManager : public Singleton<LogManager>
{
public:
    LogManager() = default;
    virtual ~LogManager() = default;

    /// Appends a reference to the listener (duplicates allowed); a null listener is ignored.
    void AddListener(LogListener* listener);

    /// Drops the first entry of the listener; nothing happens when it is not registered.
    /// The listener's last reference is released after the lock, so its destructor may log.
    void RemoveListener(LogListener* listener);

    std::size_t GetNumListeners() const;

    /// The entry at the index, without a bounds check and without taking a reference.
    LogListener* GetListener(std::size_t index) const;

    /// Hands the record to every listener registered when the call starts.
    void LogMessage(LogLevel::e level, const std::string& file, const std::string& function, int line,
                    const std::string& text) const;

private:
    std::vector<osg::ref_ptr<LogListener>> mListeners;
    mutable OpenThreads::Mutex mMutex;
};

extern template class Singleton<LogManager>;

}  // namespace Velmora

/// Logs a record at the given level under an explicit function name; `text` is a
/// stream-insertion expression ("Cannot convert " << name).
#define VELMORA_LOG_AS(level, function, text)                                                       \
    do                                                                                              \
    {                                                                                               \
        std::ostringstream velmoraLogText;                                                          \
        velmoraLogText << text;                                                                     \
        ::Velmora::LogManager::GetInstance()->LogMessage(level, __FILE__, function, __LINE__,       \
                                                         velmoraLogText.str());                     \
    } while (false)

/// Logs a record at the given level under the calling function's bare name.
#define VELMORA_LOG(level, text) VELMORA_LOG_AS(level, __func__, text)

#define VELMORA_LOG_ALWAYS(text) VELMORA_LOG(::Velmora::LogLevel::SeverityAlways, text)
#define VELMORA_LOG_ERROR(text) VELMORA_LOG(::Velmora::LogLevel::SeverityError, text)
#define VELMORA_LOG_DEBUG(text) VELMORA_LOG(::Velmora::LogLevel::SeverityDebug, text)
#define VELMORA_LOG_WARNING(text) VELMORA_LOG(::Velmora::LogLevel::SeverityWarning, text)
#define VELMORA_LOG_INFO(text) VELMORA_LOG(::Velmora::LogLevel::SeverityInfo, text)
