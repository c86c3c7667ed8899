#pragma once
// Result codes and the trigger record of the job store that stands in for the platform task
// scheduler (job files plus crontab lines, see TaskScheduler.h).
#include "PluginApi.h"  // SYSTEMTIME
#include "UtilityTypes.h"

enum : HRESULT {
    S_OK = 0,
    S_FALSE = 1,
    E_FAIL = HRESULT(0x80004005),
    E_INVALIDARG = HRESULT(0x80070057),
    E_ACCESSDENIED = HRESULT(0x80070005),
    HRESULT_FILE_NOT_FOUND = HRESULT(0x80070002),  // ERROR_FILE_NOT_FOUND as an HRESULT
    HRESULT_FILE_EXISTS = HRESULT(0x80070050),     // ERROR_FILE_EXISTS as an HRESULT
    REGDB_E_CLASSNOTREG = HRESULT(0x80040154),     // here: no crontab program
    SCHED_E_NO_SECURITY_SERVICES = HRESULT(0x80041312),
    SCHED_E_TRIGGER_NOT_FOUND = HRESULT(0x80041309),
    SCHED_E_UNKNOWN_OBJECT_VERSION = HRESULT(0x8004130B),  // here: a damaged job file
};

inline bool Failed(HRESULT hr) {
    return hr < 0;
}

enum : DWORD {
    TASK_FLAG_INTERACTIVE = 0x1,
    TASK_FLAG_DISABLED = 0x4,
    TASK_FLAG_DONT_START_IF_ON_BATTERIES = 0x40,
    TASK_FLAG_KILL_IF_GOING_ON_BATTERIES = 0x80,
};

enum : DWORD {
    TASK_TRIGGER_FLAG_HAS_END_DATE = 0x1,
    TASK_TRIGGER_FLAG_KILL_AT_DURATION_END = 0x2,
    TASK_TRIGGER_FLAG_DISABLED = 0x4,
};

enum TASK_TRIGGER_TYPE : int { TASK_TIME_TRIGGER_ONCE = 0 };

// When a job runs: first at the begin date and start time (local wall-clock time), then every
// MinutesInterval minutes of wall-clock time (0: only once). MinutesDuration limits the repetition to
// that many minutes after the first run; 0 repeats without limit. With TASK_TRIGGER_FLAG_HAS_END_DATE
// the end date is the last day on which the job runs.
struct TASK_TRIGGER {
    WORD cbTriggerSize = 0;
    WORD Reserved1 = 0;
    WORD wBeginYear = 0;
    WORD wBeginMonth = 0;
    WORD wBeginDay = 0;
    WORD wEndYear = 0;
    WORD wEndMonth = 0;
    WORD wEndDay = 0;
    WORD wStartHour = 0;
    WORD wStartMinute = 0;
    DWORD MinutesDuration = 0;
    DWORD MinutesInterval = 0;
    DWORD rgFlags = 0;
    TASK_TRIGGER_TYPE TriggerType = TASK_TIME_TRIGGER_ONCE;
    WORD Reserved2 = 0;
    WORD wRandomMinutesInterval = 0;
    DWORD Reserved3 = 0;
};
