#pragma once

#include <string>

namespace Velmora {

/// The application's time base, frame messages, data-file search and command line.
/// Implemented by the binding and installed with SetSystemInterface; the core never owns it.
/// The map system finds every file through it, so a host without the binding implements one.
class SystemInterface
{
public:
    virtual ~SystemInterface() = default;

    /// Called by the host once per frame: emits the tick message, then the queued messages that
    /// are due at the current simulation time, then the end-of-frame message.
    virtual void EmitTickMessagesAndQueuedMessages() = 0;

    /// Called by the host once per frame after the update: emits the post-update message.
    virtual void EmitPostUpdateMessage() = 0;

    /// Simulated seconds of the current frame.
    virtual float GetDeltaSimTime() const = 0;

    /// Real seconds of the current frame.
    virtual float GetDeltaRealTime() const = 0;

    /// Factor from real to simulated time.
    virtual float GetTimeScale() const = 0;

    /// A change is announced with a time-changed message.
    virtual void SetTimeScale(float scale) = 0;

    /// Simulated seconds since the start.
    virtual double GetSimulationTime() const = 0;

    /// A change is announced with a time-changed message.
    virtual void SetSimulationTime(double time) = 0;

    /// A change is announced with a time-changed message.
    virtual void SetSimulationClockTime(unsigned long long clockTime) = 0;

    virtual unsigned long long GetSimulationClockTime() const = 0;

    /// The current reading of the real-time clock, in timer ticks.
    virtual unsigned long long GetRealClockTime() = 0;

    /// The full path under which the file is found on the data-file path list; "" when it is
    /// found nowhere, which is the only report of a missing file.
    virtual std::string FindDataFile(const std::string& fileName) = 0;

    /// Whether a file or a folder exists at the path; a relative path starts at the working folder.
    virtual bool FileExists(const std::string& path) = 0;

    /// The argument count the host passed at start-up.
    virtual int GetArgC() = 0;

    /// The argument vector the host passed at start-up.
    virtual char** GetArgV() = 0;
};

/// Installs the process-wide system interface. The previous one is left to its owner, not deleted.
void SetSystemInterface(SystemInterface* systemInterface);

/// The installed system interface; null until one is installed.
SystemInterface* GetSystemInterface();

}  // namespace Velmora
