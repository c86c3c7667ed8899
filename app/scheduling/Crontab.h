#pragma once
// The user's crontab, read with "crontab -l" and written with "crontab -". The program is started from
// an argument list, never through a shell. Lines of the program's jobs end in
//   --run-job '<job id>'
// and are the only lines this class changes; every other byte of the table is kept.
#include <string>

#include "QdxTypes.h"
#include "TaskTypes.h"

class CCrontab {
public:
    // The program $VANTREL_CRONTAB names (a path, or a name looked up in PATH), else "crontab" from
    // PATH or /usr/bin. "" when there is none.
    static std::string FindProgram();

    explicit CCrontab(std::string program) : m_strProgram(std::move(program)) {}

    // The whole table; a user without a crontab has an empty one. FALSE with an error text when the
    // table cannot be read (then nothing must be written back).
    BOOL Read(std::string& content, std::string& error) const;
    // Installs the whole table.
    BOOL Write(const std::string& content, std::string& error) const;
    // Reads the table, sets the job's line (see SetJobLine) and installs it when it changed.
    BOOL ReplaceJobLine(const std::string& jobId, const std::string& line, std::string& error) const;

    // The table with the job's line replaced by line (appended when the job had none, removed when
    // line is empty). line holds no line end.
    static std::string SetJobLine(const std::string& content, const std::string& jobId,
                                  const std::string& line);
    // The job's line for a trigger: a cron schedule that fires at least at every minute the trigger
    // is due (the started program checks the exact time), then
    //   XDG_CONFIG_HOME='<config folder>' '<program>' --run-job '<job id>'
    // Cron's environment is bare, so the folder of the job files, settings and key goes on the line.
    // "" when a text cannot be put on a crontab line (CR, LF or NUL in it).
    static std::string MakeJobLine(const TASK_TRIGGER* trigger, const std::string& program,
                                   const std::string& configDir, const std::string& jobId);
    // The five time fields for a trigger ("* * * * *" when nothing narrower fits).
    static std::string Schedule(const TASK_TRIGGER* trigger);

private:
    std::string m_strProgram;
};
