#pragma once
// Describes one scheduled job of the program and writes it to the job store (TaskScheduler.h); also
// deletes jobs and lists them.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "QdxTypes.h"
#include "TaskTypes.h"

class CTaskJob;
class CTaskScheduler;

// Prefix of the names of the program's jobs.
inline constexpr const char kJobNamePrefix[] = "Vantrel Task - ";

class CScheduledTask {
public:
    CScheduledTask() = default;
    virtual ~CScheduledTask() = default;

    // Local date and time; seconds are dropped.
    void SetStartTime(time_t t);
    // The local date of t is the last day on which the job runs.
    void SetEndDate(time_t t);
    void SetApplicationName(const std::string& s) { m_strApplicationName = s; }
    void SetParameters(const std::string& s) { m_strParameters = s; }
    void SetWorkingDirectory(const std::string& s) { m_strWorkingDirectory = s; }
    void SetAccountName(const std::string& s) { m_strAccountName = s; }
    void SetAccountPassword(const std::string& s) { m_strPassword = s; }
    void SetMinutesInterval(DWORD minutes) { m_dwMinutesInterval = minutes; }
    void SetMinutesDuration(DWORD minutes) { m_dwMinutesDuration = minutes; }

    // Writes the job. The written job goes to *place when one is given (the caller owns it then).
    // A negative result is a failure; GetErrorText says which step failed.
    HRESULT CreateTask(const std::string& name, std::shared_ptr<CTaskJob>* place, BOOL failIfExists);
    static HRESULT DeleteTask(const std::string& name);
    // Calls add(shown name, job) for each job whose name contains the prefix: the name without the
    // prefix and without ".job". A refused job folder lists nothing and sets the error text.
    void EnumTasks(const std::function<void(const std::string&, std::shared_ptr<CTaskJob>)>& add,
                   const std::string& prefix);
    // The scheduler of this user, or nullptr with the error text set.
    std::unique_ptr<CTaskScheduler> CreateScheduler();

    std::string GetErrorText() const { return m_strErrorText; }

    SYSTEMTIME m_start{};
    SYSTEMTIME m_end{};

private:
    std::string m_strApplicationName;
    std::string m_strParameters;
    std::string m_strWorkingDirectory;
    std::string m_strAccountName;
    std::string m_strPassword;
    DWORD m_dwMinutesInterval = 0;
    DWORD m_dwMinutesDuration = 0;
    std::string m_strErrorText;
};
