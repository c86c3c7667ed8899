/*
 * Decides, for one start by cron, whether a stored job has to run in the current minute. The id
 * from the command line is turned back into a job name, the job is loaded through CTaskScheduler,
 * and its triggers are compared with the given time until one is due. Only then are the stored
 * parameters parsed into the result. Nothing here writes the job file or the crontab.
 */
#include "JobRunner.h"

#include "CivilTime.h"
#include "TaskJob.h"
#include "TaskScheduler.h"

namespace {

// Minutes since 1970-01-01 00:00 of a wall-clock date and time, counted as if it were UTC.
long long CivilMinutes(int year, int month, int day, int hour, int minute) {
    std::tm tm = LocalTm(year, month, day, hour, minute);
    return static_cast<long long>(timegm(&tm)) / 60;
}

}  // namespace

BOOL IsRunJobCommandLine(int argc, const char* const* argv, std::string& jobId) {
    // An empty id is refused like a wrong argument count. The switch is compared as a std::string
    // because comparing the two char pointers would compare addresses.
    if (argc != 3 || !argv[1] || !argv[2] || std::string(argv[1]) != kRunJobSwitch || !*argv[2]) return FALSE;
    jobId = argv[2];
    return TRUE;
}

BOOL IsTriggerDue(const TASK_TRIGGER& t, time_t now) {
    if (!IsValidTrigger(t) || (t.rgFlags & TASK_TRIGGER_FLAG_DISABLED)) return FALSE;
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return FALSE;
    // Minutes of local wall-clock time, as cron counts them: a daily job stays at its hour across
    // daylight-saving changes.
    const long long minute =
        CivilMinutes(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    const long long today = minute / 1440;
    const long long first =
        CivilMinutes(t.wBeginYear, t.wBeginMonth, t.wBeginDay, t.wStartHour, t.wStartMinute);
    if (minute < first) return FALSE;
    // Both sides are whole day numbers, so the job still runs up to 23:59 on its end date.
    if ((t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE) &&
        today > CivilMinutes(t.wEndYear, t.wEndMonth, t.wEndDay, 0, 0) / 1440)
        return FALSE;
    // With a first run at 08:00, an interval of 15 and a duration of 60, the job is due at 08:00,
    // 08:15, 08:30 and 08:45. At 09:00 since is 60, which is no longer inside the duration.
    const long long since = minute - first;
    if (t.MinutesDuration != 0 && since >= static_cast<long long>(t.MinutesDuration)) return since == 0;
    if (t.MinutesInterval == 0) return since == 0;
    return since % t.MinutesInterval == 0;
}

EJobRun PrepareJobRun(const std::string& jobDir, const std::string& jobId, time_t now, CJobRun& run) {
    run = CJobRun();
    std::string name;
    if (!CTaskScheduler::NameFromJobId(jobId, name)) {
        run.m_strError = "There is no scheduled task with the id " + jobId + ".";
        return JOB_FAILED;
    }
    run.m_strJobName = name;
    std::shared_ptr<CTaskJob> job;
    std::string refusal;
    const HRESULT hr = CTaskScheduler(jobDir, "").Activate(name, job, &refusal);
    if (hr == E_ACCESSDENIED) {
        run.m_strError = refusal;
        return JOB_FAILED;
    }
    if (hr == HRESULT_FILE_NOT_FOUND) {
        run.m_strError =
            "The scheduled task \"" + name + "\" does not exist (no file " + jobDir + "/" + jobId + ".job).";
        return JOB_FAILED;
    }
    // A name decoded from an id is not empty, so the failure left for this branch is a file that
    // Parse refused.
    if (Failed(hr)) {
        run.m_strError = "The file of the scheduled task \"" + name + "\" is damaged.";
        return JOB_FAILED;
    }
    DWORD flags = 0;
    job->GetFlags(flags);
    WORD count = 0;
    job->GetTriggerCount(count);
    bool due = false;
    // A disabled job ends as JOB_NOT_DUE, not as a failure. The first due trigger ends the search.
    for (WORD i = 0; i < count && !(flags & TASK_FLAG_DISABLED) && !due; ++i) {
        TASK_TRIGGER trigger;
        due = job->GetTrigger(i, trigger) == S_OK && IsTriggerDue(trigger, now);
    }
    if (!due) return JOB_NOT_DUE;
    std::string parameters;
    job->GetParameters(parameters);
    job->GetWorkingDirectory(run.m_strWorkingDirectory);
    run.m_info.ParseString(parameters);
    return JOB_DUE;
}

EJobRun PrepareJobRun(const std::string& jobId, time_t now, CJobRun& run) {
    return PrepareJobRun(CTaskScheduler::DefaultJobDir(), jobId, now, run);
}
