/*
 * Manages the folder of job files: finding, preparing, deleting and listing jobs by name. A name
 * maps to exactly one id, which serves as file name and as crontab argument, and NameFromJobId
 * reverses it. Activate and NewWorkItem hand out CTaskJob objects that carry the folder and
 * crontab program along for a later Save. Access to an existing folder is checked before its jobs
 * are used, and changes are made under CLock.
 */
#include "TaskScheduler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "AtomicFile.h"
#include "Crontab.h"
#include "TaskJob.h"
#include "UserFolder.h"

// Waits until the other holder is done, and starts waiting again when a signal interrupts it.
// O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
CTaskScheduler::CLock::CLock(const std::string& jobDir) {
    m_fd = open((jobDir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

CTaskScheduler::CLock::~CLock() {
    // Closing the descriptor releases the lock. The lock file stays, and Enum passes over it
    // because it does not end in ".job".
    if (m_fd >= 0) close(m_fd);
}

CTaskScheduler::CTaskScheduler(std::string jobDir, std::string crontabProgram)
    : m_strJobDir(std::move(jobDir)), m_strCrontab(std::move(crontabProgram)) {}

// PrepareJobRun uses this folder too, so a job started by cron is looked up where Create's
// scheduler stored it.
std::string CTaskScheduler::DefaultJobDir() {
    return UserConfigPath("Kestrine/Jobs");
}

HRESULT CTaskScheduler::Create(std::unique_ptr<CTaskScheduler>& scheduler) {
    scheduler.reset();
    std::string program = CCrontab::FindProgram();
    if (program.empty()) return REGDB_E_CLASSNOTREG;
    scheduler = std::make_unique<CTaskScheduler>(DefaultJobDir(), std::move(program));
    return S_OK;
}

// "Task 1" becomes "Task_201". The underscore is itself encoded, as "_5F", so each one in an id
// starts a two-digit code. The bytes are taken as unsigned because a negative value would give a
// wrong index into kHex.
std::string CTaskScheduler::JobId(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            id += static_cast<char>(c);
        } else {
            id += '_';
            id += kHex[c >> 4];
            id += kHex[c & 15];
        }
    }
    return id;
}

BOOL CTaskScheduler::NameFromJobId(const std::string& id, std::string& name) {
    name.clear();
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (c == '_') {
            // Two digits must follow the underscore; an id ending in "_4" is refused here.
            if (i + 2 >= id.size()) return FALSE;
            const int hi = hex(id[i + 1]), lo = hex(id[i + 2]);
            if (hi < 0 || lo < 0) return FALSE;
            name += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            name += c;
        } else {
            return FALSE;
        }
    }
    // Encoding the name again refuses ids that spell a name differently: "_41" decodes to "A",
    // whose id is "A". This keeps one id, and so one file, per name.
    return !name.empty() && JobId(name) == id;
}

HRESULT CTaskScheduler::Activate(const std::string& name, std::shared_ptr<CTaskJob>& job,
                                 std::string* error) const {
    job.reset();
    if (name.empty()) return E_INVALIDARG;
    auto found = std::make_shared<CTaskJob>(name, m_strJobDir, m_strCrontab);
    std::string why;
    // 0 means there is no folder yet, which counts as a missing job. A negative result skips the
    // reading and is refused below with the reason in why.
    const int folder = CheckPrivateFolder(m_strJobDir, false, why);
    if (folder == 0) return HRESULT_FILE_NOT_FOUND;
    std::string text;
    if (folder > 0) {
        struct stat st;
        if (!ReadWholeFile(found->GetPath(), text, &st)) return HRESULT_FILE_NOT_FOUND;
        why = PrivateFileRefusal(found->GetPath(), st);
    }
    if (!why.empty()) {
        if (error) *error = "The scheduled task \"" + name + "\" is not used: " + why + ".";
        return E_ACCESSDENIED;
    }
    // The text is parsed only after the folder and file checks have given no reason to refuse.
    if (!found->Parse(text)) return SCHED_E_UNKNOWN_OBJECT_VERSION;
    job = std::move(found);
    return S_OK;
}

HRESULT CTaskScheduler::NewWorkItem(const std::string& name, std::shared_ptr<CTaskJob>& job) const {
    job.reset();
    if (name.empty() || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return E_INVALIDARG;
    // The 4 is for ".job". With a NAME_MAX of 255, 83 spaces fit (249 + 4), but 84 do not (252 +
    // 4).
    if (JobId(name).size() + 4 > NAME_MAX) return E_INVALIDARG;
    auto made = std::make_shared<CTaskJob>(name, m_strJobDir, m_strCrontab);
    // Nothing is created on disk here; the file appears with the job's Save.
    if (access(made->GetPath().c_str(), F_OK) == 0) return HRESULT_FILE_EXISTS;
    job = std::move(made);
    return S_OK;
}

HRESULT CTaskScheduler::Delete(const std::string& name) const {
    if (name.empty()) return E_INVALIDARG;
    const std::string id = JobId(name);
    const std::string path = m_strJobDir + "/" + id + ".job";
    std::string why;
    // The lock file is made there: not in a folder another user controls.
    if (CheckPrivateFolder(m_strJobDir, false, why) < 0) return E_ACCESSDENIED;
    if (access(path.c_str(), F_OK) != 0) return HRESULT_FILE_NOT_FOUND;
    CLock lock(m_strJobDir);
    std::string error;
    // The crontab line goes first. If that fails, the file is kept, so the job is still listed and
    // can be deleted again.
    if (!CCrontab(m_strCrontab).ReplaceJobLine(id, "", error)) return E_FAIL;
    // ENOENT counts as success, because another process may have removed the file while this one
    // waited for the lock.
    return unlink(path.c_str()) == 0 || errno == ENOENT ? S_OK : E_ACCESSDENIED;
}

// Returns decoded names with ".job" added, without opening the files, so damaged jobs are listed
// too. A missing folder is an empty list, not an error.
HRESULT CTaskScheduler::Enum(std::vector<std::string>& names, std::string* error) const {
    names.clear();
    std::string why;
    const int folder = CheckPrivateFolder(m_strJobDir, false, why);
    if (folder == 0) return S_OK;
    if (folder < 0) {
        if (error) *error = "The scheduled tasks are not used: " + why + ".";
        return E_ACCESSDENIED;
    }
    DIR* dir = opendir(m_strJobDir.c_str());
    if (!dir) return errno == ENOENT ? S_OK : E_ACCESSDENIED;
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name, name;
        // The size check leaves out a file called just ".job", which has no id.
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".job") != 0) continue;
        if (NameFromJobId(file.substr(0, file.size() - 4), name)) names.push_back(name + ".job");
    }
    closedir(dir);
    // readdir gives no fixed order, so sorting makes the listing repeatable.
    std::sort(names.begin(), names.end());
    return S_OK;
}
