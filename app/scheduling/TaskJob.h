#pragma once
// One scheduled job: what to start and when. Read from its job file by CTaskScheduler::Activate or
// made by CTaskScheduler::NewWorkItem; Save writes the job file and the job's crontab line.
#include <string>
#include <vector>

#include "QdxTypes.h"
#include "TaskTypes.h"

class CTaskJob {
public:
    CTaskJob(std::string name, std::string jobDir, std::string crontabProgram);

    const std::string& GetName() const { return m_strName; }
    // The job's file: <job folder>/<job id>.job.
    std::string GetPath() const;

    // Cron runs a job as the owner of the crontab: there is no account of its own and no password is
    // ever kept. Both answer SCHED_E_NO_SECURITY_SERVICES.
    HRESULT SetAccountInformation(const std::string& account, const std::string& password);
    HRESULT GetAccountInformation(std::string& account) const;

    // Texts that hold CR, LF or NUL are refused with E_INVALIDARG: the job file keeps one per line.
    HRESULT SetApplicationName(const std::string& path);
    HRESULT GetApplicationName(std::string& path) const;
    HRESULT SetParameters(const std::string& parameters);
    HRESULT GetParameters(std::string& parameters) const;
    HRESULT SetWorkingDirectory(const std::string& dir);
    HRESULT GetWorkingDirectory(std::string& dir) const;
    HRESULT SetFlags(DWORD flags);
    HRESULT GetFlags(DWORD& flags) const;

    HRESULT CreateTrigger(WORD& index);
    // E_INVALIDARG for a record of another size or type, or with an impossible date or time.
    HRESULT SetTrigger(WORD index, const TASK_TRIGGER& trigger);
    HRESULT GetTriggerCount(WORD& count) const;
    HRESULT GetTrigger(WORD index, TASK_TRIGGER& trigger) const;

    // Writes the job file (atomically, mode 0600) and puts the job's line into the crontab. When the
    // crontab cannot be written the job file is put back as it was. The error text says why.
    HRESULT Save();
    const std::string& GetSaveError() const { return m_strSaveError; }

    // The job file's text, and reading it back (FALSE for a damaged file).
    std::string Serialize() const;
    BOOL Parse(const std::string& text);

private:
    std::string m_strName;
    std::string m_strJobDir;
    std::string m_strCrontab;
    std::string m_strApplication;
    std::string m_strParameters;
    std::string m_strWorkingDirectory;
    DWORD m_dwFlags = 0;
    std::vector<TASK_TRIGGER> m_triggers;
    std::string m_strSaveError;
};

// Validity of a trigger's dates and times (shared with the due check).
BOOL IsValidTrigger(const TASK_TRIGGER& trigger);
