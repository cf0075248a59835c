#pragma once

#include <atomic>
#include <mutex>

namespace Velmora {

/// Lazily created process-wide instance of T, never deleted.
/// The instance pointer and creation lock of every singleton used by the libraries are
/// instantiated once in libVelmora (see the `extern template` lines beside each singleton), so
/// the core, the binding and dynamically loaded plug-ins all reach the same object.
/// Any thread may make the first call: threads racing on it get the one instance. T's
/// constructor must not ask for its own instance.
template <typename T>
class Singleton
{
public:
    static T* GetInstance()
    {
        T* instance = mInstance.load(std::memory_order_acquire);
        if (instance != nullptr)
        {
            return instance;
        }
        const std::lock_guard<std::mutex> lock(mCreation);
        instance = mInstance.load(std::memory_order_relaxed);
        if (instance == nullptr)
        {
            instance = new T();
            mInstance.store(instance, std::memory_order_release);
        }
        return instance;
    }

protected:
    // Both are constant-initialized, so a first call from another unit's static
    // initialization finds them ready.
    static std::atomic<T*> mInstance;
    static std::mutex mCreation;
};

template <typename T>
std::atomic<T*> Singleton<T>::mInstance{nullptr};

template <typename T>
std::mutex Singleton<T>::mCreation;

}  // namespace Velmora
