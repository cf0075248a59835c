#pragma once

#include <Velmora/systeminterface.h>

#include <string>

namespace VelmoraTest {

/// Stand-in for the binding's system interface in core tests: files are searched exactly as
/// the binding does (the toolkit's case-sensitive data-file search, the toolkit's existence
/// test); the clock and frame operations only keep their values. Installs itself for its
/// lifetime and restores the previous interface afterwards.
class TestSystemInterface : public Velmora::SystemInterface
{
public:
    TestSystemInterface();
    ~TestSystemInterface() override;
    TestSystemInterface(const TestSystemInterface&) = delete;
    TestSystemInterface& operator=(const TestSystemInterface&) = delete;

    void EmitTickMessagesAndQueuedMessages() override {}
    void EmitPostUpdateMessage() override {}
    float GetDeltaSimTime() const override { return 0.0f; }
    float GetDeltaRealTime() const override { return 0.0f; }
    float GetTimeScale() const override { return mTimeScale; }
    void SetTimeScale(float scale) override { mTimeScale = scale; }
    double GetSimulationTime() const override { return mSimulationTime; }
    void SetSimulationTime(double time) override { mSimulationTime = time; }
    void SetSimulationClockTime(unsigned long long clockTime) override { mClockTime = clockTime; }
    unsigned long long GetSimulationClockTime() const override { return mClockTime; }
    unsigned long long GetRealClockTime() override { return 0; }
    std::string FindDataFile(const std::string& fileName) override;
    bool FileExists(const std::string& path) override;
    int GetArgC() override { return 0; }
    char** GetArgV() override { return nullptr; }

private:
    Velmora::SystemInterface* mPrevious;
    float mTimeScale = 1.0f;
    double mSimulationTime = 0.0;
    unsigned long long mClockTime = 0;
};

}  // namespace VelmoraTest
