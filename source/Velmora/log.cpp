/*
 * Fans each log record out to the registered listeners and provides one listener that prints to
 * OSG's notify stream. LogManager guards its listener list with mMutex but calls listeners outside
 * that lock, while console output has a separate mutex of its own. Listeners are held by reference
 * count, so one removed during a dispatch lives until that dispatch ends.
 */
#include <Velmora/log.h>

#include <OpenThreads/ScopedLock>
#include <osg/Notify>

#include <algorithm>

namespace Velmora {

template class Singleton<LogManager>;

namespace {

osg::NotifySeverity ToNotifySeverity(LogLevel::e level)
{
    switch (level)
    {
    case LogLevel::SeverityError:
        return osg::FATAL;
    case LogLevel::SeverityDebug:
        return osg::DEBUG_INFO;
    case LogLevel::SeverityWarning:
        return osg::WARN;
    case LogLevel::SeverityInfo:
        return osg::INFO;
    default:
        // ALWAYS is OSG's lowest severity value, so a record of an unlisted level passes any
        // notify threshold.
        return osg::ALWAYS;
    }
}

// Serialises console lines of records logged from several threads at once.
OpenThreads::Mutex& ConsoleMutex()
{
    static OpenThreads::Mutex mutex;
    return mutex;
}

}  // namespace

void ConsoleLogHandler::LogMessage(LogLevel::e level, const std::string& file, const std::string&, int line,
                                   const std::string& text)
{
    const std::size_t shownLength = 30;
    // Keeps the tail, where the file name is: a 42-character path loses its first 12. The size
    // check keeps the unsigned subtraction from wrapping on shorter paths.
    const std::string shownPath = file.size() > shownLength ? file.substr(file.size() - shownLength) : file;
    const osg::NotifySeverity severity = ToNotifySeverity(level);

    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(ConsoleMutex());
    std::ostream& stream = osg::notify(severity);
    stream << "File: " << shownPath << " Line: " << line << " Message: " << text << std::endl;
    stream.flush();
}

void LogManager::AddListener(LogListener* listener)
{
    if (listener == nullptr)
    {
        return;
    }
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    mListeners.emplace_back(listener);
}

void LogManager::RemoveListener(LogListener* listener)
{
    // Declared outside the locked block so that a last reference is dropped after the mutex is
    // released; a listener's destructor may then log without deadlocking.
    osg::ref_ptr<LogListener> released;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        // Finds the first match only, so a listener added twice stays registered once.
        auto found = std::find(mListeners.begin(), mListeners.end(), listener);
        if (found == mListeners.end())
        {
            return;
        }
        released = *found;
        mListeners.erase(found);
    }
}

std::size_t LogManager::GetNumListeners() const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    return mListeners.size();
}

LogListener* LogManager::GetListener(std::size_t index) const
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
    // The index must be below GetNumListeners(), and the returned pointer carries no reference.
    return mListeners[index].get();
}

void LogManager::LogMessage(LogLevel::e level, const std::string& file, const std::string& function, int line,
                            const std::string& text) const
{
    std::vector<osg::ref_ptr<LogListener>> listeners;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        listeners = mListeners;
    }
    for (const osg::ref_ptr<LogListener>& listener : listeners)
    {
        listener->LogMessage(level, file, function, line, text);
    }
}

}  // namespace Velmora
