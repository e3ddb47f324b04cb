#pragma once

#include "platform.h"

// Owns one critical section for exactly its own lifetime. A thread that holds it may enter it again.
class Locker {
public:
    Locker() { platform::InitializeLock(section); }
    virtual ~Locker() { platform::DeleteLock(section); }

    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

    void Enter() { platform::EnterLock(section); }
    void Leave() { platform::LeaveLock(section); }

private:
    platform::CriticalSection section;
};
