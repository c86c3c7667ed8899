/*
 * Takes the time from one replaceable global clock, which is not owned and must outlive its use.
 */
#include "Clock.h"

namespace {
const IClock* g_pClock = nullptr;
}

time_t ClockNow() { return g_pClock ? g_pClock->Now() : std::time(nullptr); }

void SetClock(const IClock* clock) { g_pClock = clock; }

CScopedClock::CScopedClock(const IClock* clock) : m_pPrevious(g_pClock) { g_pClock = clock; }

CScopedClock::~CScopedClock() { g_pClock = m_pPrevious; }
