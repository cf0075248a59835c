#pragma once

namespace Velmora {

/// Lazily created process-wide instance of T, never deleted.
/// The instance pointer of every singleton used by the libraries is instantiated
/// once in libVelmora (see the `extern template` lines beside each singleton), so the
/// core, the binding and dynamically loaded plug-ins all reach the same object.
/// The first call for a type takes no lock and must not race with another first call.
template <typename T>
class Singleton
{
public:
    static T* GetInstance()
    {
        if (mInstance == nullptr)
        {
            mInstance = new T();
        }
        return mInstance;
    }

protected:
    static T* mInstance;
};

template <typename T>
T* Singleton<T>::mInstance = nullptr;

}  // namespace Velmora
