/*
 * Turns the settings collected in a CScheduledTask into a stored job, and deletes or lists such
 * jobs. The setters only fill members; CreateTask then clears away a job of the same name if
 * allowed, builds a CTaskJob with one trigger in memory and writes it with Save as the last step.
 * The start time and the program path must be set before CreateTask. Failing steps of CreateTask
 * and EnumTasks leave their message in the shared error text.
 */
#include "ScheduledTask.h"

#include "CivilTime.h"
#include "TaskJob.h"
#include "TaskScheduler.h"

void CScheduledTask::SetStartTime(time_t t) {
    m_start = LocalSystemTime(t);
}

// Only the date reaches the trigger. A year other than 0 in m_end is what tells CreateTask that
// there is an end date.
void CScheduledTask::SetEndDate(time_t t) {
    m_end = LocalSystemTime(t);
    m_end.wHour = m_end.wMinute = m_end.wSecond = 0;
}

std::unique_ptr<CTaskScheduler> CScheduledTask::CreateScheduler() {
    std::unique_ptr<CTaskScheduler> scheduler;
    const HRESULT hr = CTaskScheduler::Create(scheduler);
    if (Failed(hr)) {
        // Create answers REGDB_E_CLASSNOTREG when it finds no crontab program.
        m_strErrorText = hr == REGDB_E_CLASSNOTREG ? "No Task Scheduler installed."
                                                   : "Failed to create a task scheduler interface.";
        return nullptr;
    }
    return scheduler;
}

HRESULT CScheduledTask::CreateTask(const std::string& name, std::shared_ptr<CTaskJob>* place,
                                   BOOL failIfExists) {
    // A start year of 0 means that SetStartTime was not called.
    if (m_start.wYear == 0 || name.empty() || m_strApplicationName.empty()) {
        m_strErrorText = "Empty program path.";
        return E_FAIL;
    }
    std::unique_ptr<CTaskScheduler> scheduler = CreateScheduler();
    if (!scheduler) return HRESULT(-1);

    std::shared_ptr<CTaskJob> job;
    // Whatever happens below, a job that got as far as an object goes to the caller's place.
    struct Handover {
        // job is held by reference, so the destructor sees the value it has at the return, on
        // failing paths too. The handover is declared after job and is therefore destroyed first,
        // while job still exists. An empty job leaves *place untouched.
        std::shared_ptr<CTaskJob>& job;
        std::shared_ptr<CTaskJob>* place;
        ~Handover() {
            if (place && job) *place = job;
        }
    } handover{job, place};

    std::string refusal;
    // A missing job matches none of the branches below and goes straight on to NewWorkItem.
    HRESULT hr = scheduler->Activate(name, job, &refusal);
    if (hr == E_ACCESSDENIED) {
        m_strErrorText = "Error saving task\n\n" + refusal;
        return hr;
    }
    if (hr == S_OK) {
        // The existing job is dropped here so that the handover does not give it to the caller as
        // if it had just been created.
        job.reset();
        m_strErrorText = "A task with the given name already exists";
        if (failIfExists) return HRESULT_FILE_EXISTS;
        // NewWorkItem refuses a name whose file still exists, so the old job has to go first. From
        // here on it is gone, together with its crontab line, whatever the later steps return.
        hr = scheduler->Delete(name);
        if (Failed(hr)) {
            m_strErrorText = "Couldn't delete existing task";
            return hr;
        }
    } else if (hr == SCHED_E_UNKNOWN_OBJECT_VERSION) {
        // A damaged job file of that name is replaced like any other job.
        if (failIfExists) {
            m_strErrorText = "A task with the given name already exists";
            return HRESULT_FILE_EXISTS;
        }
        hr = scheduler->Delete(name);
        if (Failed(hr)) {
            m_strErrorText = "Couldn't delete existing task";
            return hr;
        }
    }
    hr = scheduler->NewWorkItem(name, job);
    if (Failed(hr)) {
        m_strErrorText = "Couldn't create a new work item";
        return hr;
    }
    job->SetAccountInformation(m_strAccountName, m_strPassword);  // cron has no accounts; not examined
    // The setters change only the object in memory. They fail when a text holds a line break or
    // NUL, and nothing has been written for the new job by then.
    if (Failed(hr = job->SetApplicationName(m_strApplicationName))) {
        m_strErrorText = "Failed to set application name.";
        return hr;
    }
    if (!m_strParameters.empty() && Failed(hr = job->SetParameters(m_strParameters))) {
        m_strErrorText = "Failed to set parameters";
        return hr;
    }
    if (!m_strWorkingDirectory.empty() && Failed(hr = job->SetWorkingDirectory(m_strWorkingDirectory))) {
        m_strErrorText = "Failed to set starting directory";
        return hr;
    }
    if (Failed(hr = job->SetFlags(TASK_FLAG_DONT_START_IF_ON_BATTERIES |
                                  TASK_FLAG_KILL_IF_GOING_ON_BATTERIES))) {
        m_strErrorText = "Failed to set task flags";
        return hr;
    }
    WORD index = 0;
    // The job is new, so index becomes 0. The added trigger is only a placeholder until SetTrigger
    // has checked and stored the real one.
    if (Failed(hr = job->CreateTrigger(index))) {
        m_strErrorText = "Failed to create a task trigger";
        return hr;
    }
    TASK_TRIGGER trigger;
    trigger.cbTriggerSize = sizeof(TASK_TRIGGER);
    trigger.wBeginYear = m_start.wYear;
    trigger.wBeginMonth = m_start.wMonth;
    trigger.wBeginDay = m_start.wDay;
    trigger.wStartHour = m_start.wHour;
    trigger.wStartMinute = m_start.wMinute;
    trigger.MinutesDuration = m_dwMinutesDuration;
    trigger.MinutesInterval = m_dwMinutesInterval;
    if (m_end.wYear) {
        trigger.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
        trigger.wEndYear = m_end.wYear;
        trigger.wEndMonth = m_end.wMonth;
        trigger.wEndDay = m_end.wDay;
    }
    // IsValidTrigger accepts no other type. Repetition comes from MinutesInterval: 1440 gives a
    // daily job, 0 a single run.
    trigger.TriggerType = TASK_TIME_TRIGGER_ONCE;
    if (Failed(hr = job->SetTrigger(index, trigger))) {
        m_strErrorText = "Failed to add trigger to the task";
        return hr;
    }
    // Save explains refusals by the folder, the job file or the crontab in its own text, which is
    // appended to the general one.
    if (Failed(hr = job->Save())) {
        m_strErrorText = "Error saving task";
        if (!job->GetSaveError().empty()) m_strErrorText += "\n\n" + job->GetSaveError();
        return hr;
    }
    return hr;
}

// This is static and has no error text to set, so the result alone tells the outcome. A job that
// does not exist gives HRESULT_FILE_NOT_FOUND.
HRESULT CScheduledTask::DeleteTask(const std::string& name) {
    if (name.empty()) return E_FAIL;
    std::unique_ptr<CTaskScheduler> scheduler;
    const HRESULT hr = CTaskScheduler::Create(scheduler);
    if (Failed(hr)) return hr;
    return scheduler->Delete(name);
}

void CScheduledTask::EnumTasks(const std::function<void(const std::string&, std::shared_ptr<CTaskJob>)>& add,
                               const std::string& prefix) {
    std::unique_ptr<CTaskScheduler> scheduler = CreateScheduler();
    if (!scheduler) return;
    std::vector<std::string> names;
    if (Failed(scheduler->Enum(names, &m_strErrorText))) return;
    for (const std::string& enumerated : names) {
        // Enum puts ".job" on each name it returns, so cutting four characters cannot run past the
        // start.
        const std::string name = enumerated.substr(0, enumerated.size() - 4);  // without ".job"
        std::shared_ptr<CTaskJob> job;
        // A job that is refused, damaged or deleted in the meantime is left out, and the listing
        // goes on.
        if (Failed(scheduler->Activate(name, job))) continue;
        const size_t at = name.find(prefix);
        if (at == std::string::npos) continue;
        // Only the one prefix comes off, so the shown name still leads back to the job.
        add(name.substr(0, at) + name.substr(at + prefix.size()), job);
    }
}
