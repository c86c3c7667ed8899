/*
 * Holds one job in memory, converts it to and from the text of its job file, and stores it.
 * Setters and Parse check values on the way in, so that Serialize can write one property per line
 * without escaping. Save combines the job file and the crontab: under the folder lock it writes
 * the file first, then the crontab line, and undoes the file when the second step fails. The file
 * name and the crontab line both use the id made from the job's name.
 */
#include "TaskJob.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "AtomicFile.h"
#include "Crontab.h"
#include "TaskScheduler.h"
#include "UserFolder.h"

namespace {

// Parse compares the first line with this text exactly, so job files written with another header
// are reported as damaged.
const char kHeader[] = "# Trafalyx scheduled job";

// The length 3 is given because a plain C string would end at the NUL and leave it out of the
// searched set.
bool IsOneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The month is checked before it is used as an index into kDays. February 29 passes in 2000 and
// 2024 but not in 2100, which is divisible by 100 and not by 400.
bool IsValidDate(int year, int month, int day) {
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// SetTrigger, Parse and IsTriggerDue share this check. The end date is looked at only when its
// flag is set, so a trigger without one may keep zeros there. The order of begin and end date is
// not checked.
BOOL IsValidTrigger(const TASK_TRIGGER& t) {
    if (t.cbTriggerSize != sizeof(TASK_TRIGGER) || t.TriggerType != TASK_TIME_TRIGGER_ONCE) return FALSE;
    if (!IsValidDate(t.wBeginYear, t.wBeginMonth, t.wBeginDay) || t.wStartHour > 23 || t.wStartMinute > 59)
        return FALSE;
    if ((t.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE) && !IsValidDate(t.wEndYear, t.wEndMonth, t.wEndDay))
        return FALSE;
    return TRUE;
}

CTaskJob::CTaskJob(std::string name, std::string jobDir, std::string crontabProgram)
    : m_strName(std::move(name)), m_strJobDir(std::move(jobDir)), m_strCrontab(std::move(crontabProgram)) {}

// The id is used instead of the name, so a slash in a name becomes "_2F" and cannot lead out of
// the job folder.
std::string CTaskJob::GetPath() const {
    return m_strJobDir + "/" + CTaskScheduler::JobId(m_strName) + ".job";
}

HRESULT CTaskJob::SetAccountInformation(const std::string&, const std::string&) {
    return SCHED_E_NO_SECURITY_SERVICES;
}

HRESULT CTaskJob::GetAccountInformation(std::string& account) const {
    account.clear();
    return SCHED_E_NO_SECURITY_SERVICES;
}

// Generates the setter and getter of one text property. A refused value leaves the member as it
// was. The check is what keeps a property on its own line: a line break inside a value would be
// read back as another key.
#define TEXT_PROPERTY(Name, member)                         \
    HRESULT CTaskJob::Set##Name(const std::string& value) { \
        if (!IsOneLine(value)) return E_INVALIDARG;         \
        member = value;                                     \
        return S_OK;                                        \
    }                                                       \
    HRESULT CTaskJob::Get##Name(std::string& value) const { \
        value = member;                                     \
        return S_OK;                                        \
    }
TEXT_PROPERTY(ApplicationName, m_strApplication)
TEXT_PROPERTY(Parameters, m_strParameters)
TEXT_PROPERTY(WorkingDirectory, m_strWorkingDirectory)
#undef TEXT_PROPERTY

HRESULT CTaskJob::SetFlags(DWORD flags) {
    m_dwFlags = flags;
    return S_OK;
}

HRESULT CTaskJob::GetFlags(DWORD& flags) const {
    flags = m_dwFlags;
    return S_OK;
}

HRESULT CTaskJob::CreateTrigger(WORD& index) {
    // The limit keeps the new index and the resulting count within a WORD.
    if (m_triggers.size() >= 0xFFFF) return E_FAIL;
    TASK_TRIGGER trigger;
    trigger.cbTriggerSize = sizeof(TASK_TRIGGER);
    m_triggers.push_back(trigger);
    index = static_cast<WORD>(m_triggers.size() - 1);
    return S_OK;
}

HRESULT CTaskJob::SetTrigger(WORD index, const TASK_TRIGGER& trigger) {
    if (index >= m_triggers.size()) return SCHED_E_TRIGGER_NOT_FOUND;
    if (!IsValidTrigger(trigger)) return E_INVALIDARG;
    m_triggers[index] = trigger;
    return S_OK;
}

HRESULT CTaskJob::GetTriggerCount(WORD& count) const {
    count = static_cast<WORD>(m_triggers.size());
    return S_OK;
}

HRESULT CTaskJob::GetTrigger(WORD index, TASK_TRIGGER& trigger) const {
    if (index >= m_triggers.size()) return SCHED_E_TRIGGER_NOT_FOUND;
    trigger = m_triggers[index];
    return S_OK;
}

// Empty texts still get their line. A trigger that starts at 08:00, repeats every 60 minutes and
// has no duration limit and no flags has "08:00 60 0 0" between its two dates. Parse reads the
// fields in this same order, so both must change together.
std::string CTaskJob::Serialize() const {
    std::string text = std::string(kHeader) + "\n";
    text += "Application=" + m_strApplication + "\n";
    text += "Parameters=" + m_strParameters + "\n";
    text += "WorkingDirectory=" + m_strWorkingDirectory + "\n";
    text += "Flags=" + std::to_string(m_dwFlags) + "\n";
    for (const TASK_TRIGGER& t : m_triggers) {
        char line[160];
        std::snprintf(line, sizeof line, "Trigger=%04u-%02u-%02u %02u:%02u %u %u %u %04u-%02u-%02u\n",
                      t.wBeginYear, t.wBeginMonth, t.wBeginDay, t.wStartHour, t.wStartMinute,
                      static_cast<unsigned>(t.MinutesInterval), static_cast<unsigned>(t.MinutesDuration),
                      static_cast<unsigned>(t.rgFlags), t.wEndYear, t.wEndMonth, t.wEndDay);
        text += line;
    }
    return text;
}

// Values are collected in locals and copied to the members at the end, so a damaged file leaves
// the object unchanged. When a text or flags key is repeated the last one counts, while each
// Trigger line adds a trigger.
BOOL CTaskJob::Parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return FALSE;
    std::string application, parameters, dir;
    DWORD flags = 0;
    std::vector<TASK_TRIGGER> triggers;
    while (std::getline(in, line)) {
        // Only the first '=' separates, so "Parameters=/a=1" keeps "/a=1" as its value. A line
        // without '=', even a blank one, makes the file damaged.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return FALSE;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Application") {
            application = value;
        } else if (key == "Parameters") {
            parameters = value;
        } else if (key == "WorkingDirectory") {
            dir = value;
        } else if (key == "Flags") {
            char* end = nullptr;
            const unsigned long v = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || v > 0xFFFFFFFFul) return FALSE;
            flags = static_cast<DWORD>(v);
        } else if (key == "Trigger") {
            unsigned by, bm, bd, h, mi, interval, duration, tflags, ey, em, ed;
            char tail;
            // Eleven fields must be read. The final %c matches only when something follows the
            // last number; the count is then 12 and the line is refused.
            if (std::sscanf(value.c_str(), "%u-%u-%u %u:%u %u %u %u %u-%u-%u%c", &by, &bm, &bd, &h, &mi,
                            &interval, &duration, &tflags, &ey, &em, &ed, &tail) != 11)
                return FALSE;
            TASK_TRIGGER t;
            t.cbTriggerSize = sizeof(TASK_TRIGGER);
            // Values too large are replaced before the cast, because narrowing could turn them
            // into valid ones: year 67560 would wrap to 2024. Hours and minutes become 99 since 0
            // is a valid time. IsValidTrigger then refuses the replaced values, those of the end
            // date only when its flag is set.
            t.wBeginYear = static_cast<WORD>(by > 0xFFFF ? 0 : by);
            t.wBeginMonth = static_cast<WORD>(bm > 12 ? 0 : bm);
            t.wBeginDay = static_cast<WORD>(bd > 31 ? 0 : bd);
            t.wStartHour = static_cast<WORD>(h > 23 ? 99 : h);
            t.wStartMinute = static_cast<WORD>(mi > 59 ? 99 : mi);
            t.MinutesInterval = interval;
            t.MinutesDuration = duration;
            t.rgFlags = tflags;
            t.wEndYear = static_cast<WORD>(ey > 0xFFFF ? 0 : ey);
            t.wEndMonth = static_cast<WORD>(em > 12 ? 0 : em);
            t.wEndDay = static_cast<WORD>(ed > 31 ? 0 : ed);
            if (!IsValidTrigger(t)) return FALSE;
            triggers.push_back(t);
        }
        // Other keys are left for later versions.
    }
    m_strApplication = application;
    m_strParameters = parameters;
    m_strWorkingDirectory = dir;
    m_dwFlags = flags;
    m_triggers = triggers;
    return TRUE;
}

HRESULT CTaskJob::Save() {
    m_strSaveError.clear();
    const std::string id = CTaskScheduler::JobId(m_strName);
    std::string why;
    // This comes before the lock, since the lock file is created in that folder.
    if (CheckPrivateFolder(m_strJobDir, true, why) < 0) {
        m_strSaveError = "The scheduled task cannot be saved: " + why + ".";
        return E_ACCESSDENIED;
    }
    std::string line;
    // A disabled job or one without triggers keeps line empty, which makes ReplaceJobLine remove
    // its crontab line while the job file stays.
    if (!(m_dwFlags & TASK_FLAG_DISABLED) && !m_triggers.empty()) {
        // The line is built before anything is written, so a text that does not fit fails without
        // a trace. Several triggers have no single schedule, so null is passed and the started
        // program looks for the due one.
        line = CCrontab::MakeJobLine(m_triggers.size() == 1 ? &m_triggers[0] : nullptr, m_strApplication,
                                     UserConfigDir(), id);
        if (line.empty()) {
            m_strSaveError = "The program path or the settings folder cannot be put on a crontab line.";
            return E_INVALIDARG;
        }
    }
    // Delete takes the same lock. Without it two processes could each read the table, change their
    // own line and write it back, and one change would be lost.
    CTaskScheduler::CLock lock(m_strJobDir);
    const std::string path = GetPath();
    std::string old;
    const bool hadFile = ReadWholeFile(path, old);
    std::string error;
    // The file is written before the crontab, so cron does not get a line whose job file is still
    // missing.
    if (!WriteFileAtomic(path, Serialize(), 0600, &error)) {
        m_strSaveError = error.empty() ? "Cannot write " + path + "." : error;
        return E_ACCESSDENIED;
    }
    if (!CCrontab(m_strCrontab).ReplaceJobLine(id, line, m_strSaveError)) {
        // hadFile separates a replaced job, whose old text is put back, from a new one, whose file
        // is removed.
        if (hadFile)
            WriteFileAtomic(path, old, 0600);
        else
            unlink(path.c_str());
        return E_FAIL;
    }
    return S_OK;
}
