#pragma once
// The per-user job store that stands in for the platform task scheduler: one job file per job under
// <config>/Kestrine/Jobs and one line per job in the user's crontab, which starts
//   <program> --run-job <job id>
// every minute the job may be due (see JobRunner.h for what the program then does).
#include <memory>
#include <string>
#include <vector>

#include "QdxTypes.h"
#include "TaskTypes.h"

class CTaskJob;

class CTaskScheduler {
public:
    CTaskScheduler(std::string jobDir, std::string crontabProgram);

    // <config>/Kestrine/Jobs (empty when no home is known). Job files run commands as the user: a
    // job folder, or a folder on its way, or a job file that another user owns or can write is
    // refused (see CheckPrivateFolder).
    static std::string DefaultJobDir();
    // The scheduler of this user: REGDB_E_CLASSNOTREG when no crontab program is found.
    static HRESULT Create(std::unique_ptr<CTaskScheduler>& scheduler);

    // The job of that name; HRESULT_FILE_NOT_FOUND when there is none, SCHED_E_UNKNOWN_OBJECT_VERSION
    // when its file is damaged, E_ACCESSDENIED (the reason in *error) when it is refused.
    HRESULT Activate(const std::string& name, std::shared_ptr<CTaskJob>& job,
                     std::string* error = nullptr) const;
    // A new, unsaved job; HRESULT_FILE_EXISTS when one of that name exists, E_INVALIDARG for a name
    // that cannot name a job (empty, too long, CR, LF or NUL).
    HRESULT NewWorkItem(const std::string& name, std::shared_ptr<CTaskJob>& job) const;
    // Removes the job's crontab line, then its file; E_ACCESSDENIED when the folder is refused.
    HRESULT Delete(const std::string& name) const;
    // The names of all jobs, each followed by ".job", sorted; E_ACCESSDENIED (the reason in *error)
    // when the folder is refused.
    HRESULT Enum(std::vector<std::string>& names, std::string* error = nullptr) const;

    const std::string& GetJobDir() const { return m_strJobDir; }
    const std::string& GetCrontabProgram() const { return m_strCrontab; }

    // The job id of a name: letters, digits and "-" as they are, every other byte as "_" and two hex
    // digits. It names the job file and is the argument of --run-job.
    static std::string JobId(const std::string& name);
    // The name back; FALSE for a text that JobId cannot have made.
    static BOOL NameFromJobId(const std::string& id, std::string& name);

    // Serialises changes to the job folder and the crontab between runs of the program: an exclusive
    // lock on <job folder>/.lock for the object's lifetime (none when the folder cannot be made).
    class CLock {
    public:
        explicit CLock(const std::string& jobDir);
        ~CLock();
        CLock(const CLock&) = delete;
        CLock& operator=(const CLock&) = delete;

    private:
        int m_fd = -1;
    };

private:
    std::string m_strJobDir;
    std::string m_strCrontab;
};
