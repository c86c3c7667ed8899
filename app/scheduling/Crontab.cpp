/*
 * Keeps one line per job in the user's crontab. A trigger becomes a cron pattern, MakeJobLine adds
 * the command, and ReplaceJobLine reads the whole table, swaps that job's line and installs the
 * table again. A job is recognised only by the quoted id at the end of its line, so MakeJobLine
 * and SetJobLine must build that ending alike.
 */
#include "Crontab.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "ChildProcess.h"
#include "CivilTime.h"
#include "ShellQuote.h"

namespace {

bool HasLineBreakOrNul(const std::string& text) {
    // The length 3 is needed to include the NUL, where a plain literal would end.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// CronList(7, 59, 15) gives "7-59/15", that is minutes 7, 22, 37 and 52.
std::string CronList(int first, int last, int step) {
    if (step <= 1) return "*";
    return std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(step);
}

}  // namespace

std::string CCrontab::FindProgram() {
    const char* named = std::getenv("VANTREL_CRONTAB");
    // A program named in the environment is final: if it is not found, the usual places are not
    // tried.
    if (named && *named) return CChildProcess::Find(named);
    std::string found = CChildProcess::Find("crontab");
    if (found.empty()) found = CChildProcess::Find("/usr/bin/crontab");
    return found;
}

BOOL CCrontab::Read(std::string& content, std::string& error) const {
    content.clear();
    std::string err;
    const std::string none;
    const int status = CChildProcess::Run({m_strProgram, "-l"}, &none, &content, &err);
    if (status == 0) return TRUE;
    // Only the one answer that means "no table yet" counts as empty: anything else must not lead to
    // the user's table being replaced.
    if (status == 1 && content.empty() && err.find("no crontab for") != std::string::npos) return TRUE;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    error = "Cannot read the crontab (" + m_strProgram + " -l" + (err.empty() ? "" : ": " + err) + ").";
    content.clear();
    return FALSE;
}

BOOL CCrontab::Write(const std::string& content, std::string& error) const {
    std::string out, err;
    // The text on standard input replaces the entire table, so content must hold the user's other
    // lines too.
    const int status = CChildProcess::Run({m_strProgram, "-"}, &content, &out, &err);
    if (status == 0) return TRUE;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    error = "Cannot install the crontab (" + m_strProgram + " -" + (err.empty() ? "" : ": " + err) + ").";
    return FALSE;
}

std::string CCrontab::Schedule(const TASK_TRIGGER* t) {
    if (!t) return "* * * * *";
    const int m = t->wStartMinute, h = t->wStartHour;
    const DWORD every = t->MinutesInterval;
    // Without an interval the line names one day and month. Cron has no year field, so the pattern
    // matches again each year.
    if (every == 0)
        return std::to_string(m) + " " + std::to_string(h) + " " + std::to_string(t->wBeginDay) + " " +
               std::to_string(t->wBeginMonth) + " *";
    // Only divisors of 60 keep even steps across the hour. Every 15 minutes from 08:37 starts at
    // 37 % 15 = 7, giving "7-59/15 * * * *".
    if (every < 60 && 60 % every == 0)
        return CronList(static_cast<int>(m % every), 59, static_cast<int>(every)) + " * * * *";
    // Intervals that cron cannot express get a denser pattern: 90 minutes becomes every minute, 5
    // hours every hour, and 2 days every day.
    if (every % 60 != 0) return "* * * * *";
    const DWORD hours = every / 60;
    // Every 6 hours from 14:30 gives 14 % 6 = 2 and "30 2-23/6 * * *", so 2, 8, 14 and 20 o'clock.
    if (hours < 24 && 24 % hours == 0)
        return std::to_string(m) + " " + CronList(static_cast<int>(h % hours), 23, static_cast<int>(hours)) +
               " * * *";
    if (every % 1440 != 0) return std::to_string(m) + " * * * *";
    if (every % 10080 == 0) {
        std::tm tm = LocalTm(t->wBeginYear, t->wBeginMonth, t->wBeginDay, 12);
        // mktime fills in tm_wday, where 0 is Sunday as in cron. If it fails, the daily pattern
        // below is used.
        if (std::mktime(&tm) != -1)
            return std::to_string(m) + " " + std::to_string(h) + " * * " + std::to_string(tm.tm_wday);
    }
    return std::to_string(m) + " " + std::to_string(h) + " * * *";
}

std::string CCrontab::MakeJobLine(const TASK_TRIGGER* trigger, const std::string& program,
                                  const std::string& configDir, const std::string& jobId) {
    // A line break would split the job into several crontab lines. Callers must check for the
    // empty result, because SetJobLine takes an empty line as a removal.
    if (program.empty() || configDir.empty() || jobId.empty() || HasLineBreakOrNul(program) ||
        HasLineBreakOrNul(configDir) || HasLineBreakOrNul(jobId))
        return "";
    return Schedule(trigger) + " XDG_CONFIG_HOME=" + ShellQuote(configDir, ShellQuoting::Crontab) + " " + ShellQuote(program, ShellQuoting::Crontab) +
           " --run-job " + ShellQuote(jobId, ShellQuoting::Crontab);
}

std::string CCrontab::SetJobLine(const std::string& content, const std::string& jobId,
                                 const std::string& line) {
    const std::string tail = " --run-job " + ShellQuote(jobId, ShellQuoting::Crontab);
    std::string result;
    bool placed = false;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        const size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos) end = content.size();
        const std::string_view text(content.data() + pos, end - pos);
        // The ending includes the space and the option name, so job "2" does not match the line of
        // job "12".
        const bool ours = !text.empty() && text[0] != '#' && text.size() >= tail.size() &&
                          text.substr(text.size() - tail.size()) == tail;
        if (!ours) {
            // Foreign lines are copied byte for byte, comments and line ends included. The job's
            // first line is replaced in place and further ones are dropped.
            result.append(content, pos, next - pos);
        } else if (!placed && !line.empty()) {
            result += line + "\n";
            placed = true;
        }
        pos = next;
    }
    if (!placed && !line.empty()) {
        // Without this the new job would run on into an unterminated last line.
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += line + "\n";
    }
    return result;
}

BOOL CCrontab::ReplaceJobLine(const std::string& jobId, const std::string& line, std::string& error) const {
    std::string content;
    // After a failed read nothing is written, so the existing table survives.
    if (!Read(content, error)) return FALSE;
    const std::string changed = SetJobLine(content, jobId, line);
    // An unchanged table counts as success and is not installed again, as when removing a job that
    // has no line.
    return changed == content || Write(changed, error);
}
