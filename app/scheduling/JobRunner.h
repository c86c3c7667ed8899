#pragma once
// What "vantrel --run-job <id>" does before the unattended run. Cron starts that line at every
// minute the job may be due; the program then checks the job's trigger against the clock and, when
// the job is due, runs the job's stored parameters as an unattended run. How the shell calls it:
//
//   std::string id;
//   if (IsRunJobCommandLine(argc, argv, id)) {
//       CJobRun run;
//       switch (PrepareJobRun(id, ClockNow(), run)) {
//           case JOB_NOT_DUE: return 0;                                  // nothing to do this minute
//           case JOB_FAILED: fprintf(stderr, "%s\n", run.m_strError.c_str()); return 1;
//           case JOB_DUE: break;                                         // run.m_info holds the options
//       }
//       ... the unattended run with run.m_info (its m_bError is checked there as for any command line)
//   }
//
// The job's parameters never pass through a shell: they come from the job file, not the crontab line.
#include <ctime>
#include <string>

#include "AppCommandLineInfo.h"
#include "QdxTypes.h"
#include "TaskTypes.h"

enum EJobRun { JOB_DUE = 0, JOB_NOT_DUE = 1, JOB_FAILED = 2 };

struct CJobRun {
    CAppCommandLineInfo m_info;         // the job's parameters, parsed
    std::string m_strJobName;           // e.g. "Vantrel Task - Daily"
    std::string m_strWorkingDirectory;  // the job's starting folder ("" when none was stored)
    std::string m_strError;             // why the job could not be prepared
};

// The switch cron passes; the whole command line is "--run-job <id>".
inline constexpr const char kRunJobSwitch[] = "--run-job";

// TRUE when argv is exactly the program, "--run-job" and one id; the id goes to jobId.
BOOL IsRunJobCommandLine(int argc, const char* const* argv, std::string& jobId);

// TRUE when the trigger names the local wall-clock minute of now: on or after its first run, a whole
// number of intervals after it (exactly it for an interval of 0), within the duration (0: no limit),
// not after the end date, and not disabled.
BOOL IsTriggerDue(const TASK_TRIGGER& trigger, time_t now);

// Reads the job of that id from the user's job folder (CTaskScheduler::DefaultJobDir) and checks it
// against now. JOB_DUE fills run.m_info from the job's parameters.
EJobRun PrepareJobRun(const std::string& jobId, time_t now, CJobRun& run);
// The same against a given job folder (tests).
EJobRun PrepareJobRun(const std::string& jobDir, const std::string& jobId, time_t now, CJobRun& run);
