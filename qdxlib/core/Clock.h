#pragma once
#include <ctime>

#include "QdxTypes.h"

// "Now" for everything that depends on the date (ranges, scheduling, report names), so tests can fix it.
class QDX_API IClock {
public:
    virtual ~IClock() = default;
    virtual time_t Now() const = 0;
};

class QDX_API CFixedClock : public IClock {
public:
    explicit CFixedClock(time_t t) : m_time(t) {}
    time_t Now() const override { return m_time; }
    void Set(time_t t) { m_time = t; }

private:
    time_t m_time;
};

QDX_API time_t ClockNow();
// nullptr restores the system clock.
QDX_API void SetClock(const IClock* clock);

class QDX_API CScopedClock {
public:
    explicit CScopedClock(const IClock* clock);
    ~CScopedClock();

private:
    const IClock* m_pPrevious;
};
