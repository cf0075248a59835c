#pragma once

#include <Velmora/log.h>

#include <OpenThreads/Mutex>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace VelmoraTest {

/// One log record as a listener received it; `unit` is the source file name without
/// folders and extension.
struct LogRecord
{
    Velmora::LogLevel::e level;
    std::string unit;
    std::string function;
    int line;
    std::string text;
};

/// Listener that keeps every record it receives; safe to call from several threads.
class RecordingLogListener : public Velmora::LogListener
{
public:
    void LogMessage(Velmora::LogLevel::e level, const std::string& file, const std::string& function, int line,
                    const std::string& text) override;

    std::vector<LogRecord> Records() const;
    void Clear();

private:
    std::vector<LogRecord> mRecords;
    mutable OpenThreads::Mutex mMutex;
};

/// Registers a recording listener with the log manager for its own lifetime.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> Records() const { return mListener->Records(); }
    void Clear() { mListener->Clear(); }

    /// Number of records whose text is exactly `text`.
    std::size_t Count(const std::string& text) const;

    /// Whether a record with exactly these fields was logged.
    bool Has(Velmora::LogLevel::e level, const std::string& unit, const std::string& function,
             const std::string& text) const;

    /// The texts of all records, in order.
    std::vector<std::string> Texts() const;

private:
    osg::ref_ptr<RecordingLogListener> mListener;
};

/// The source unit of a path: its file name without folders and extension.
std::string UnitOf(const std::string& path);

}  // namespace VelmoraTest
