#pragma once
#include <string>

#include "QdxTypes.h"

// Report periods ending today; an index into the range lists.
enum DateRange : int { DR_TODAY = 0, DR_WEEK = 1, DR_MONTH = 2, DR_YEAR = 3, DR_ALL = 4 };

// The options of an unattended run, also used to read back a scheduled job's parameters.
class CAppCommandLineInfo {
public:
    CAppCommandLineInfo() = default;
    virtual ~CAppCommandLineInfo() = default;

    virtual void ParseParam(const char* param, BOOL flag, BOOL last);
    void ClearPendingValues();
    void ParseString(const std::string& text);
    // Feeds argv[1..argc-1] as the framework's pass does: one leading "-" removed (flag TRUE).
    void ParseArgs(int argc, const char* const* argv);

    BOOL m_bHasProfile = FALSE;
    std::string m_strProfile;
    BOOL m_bRetrieve = FALSE;
    BOOL m_bHasPlugin = FALSE;
    std::string m_strPluginName;
    std::string m_strPluginOptions;
    int m_nDateRange = DR_ALL;
    BOOL m_bHasEmail = FALSE;
    std::string m_strEmail;
    std::string m_strSmtpServer;
    BOOL m_bError = FALSE;
    BOOL m_bExpectProfile = FALSE;
    BOOL m_bExpectPlugin = FALSE;
    BOOL m_bExpectEmail = FALSE;
    BOOL m_bExpectTime = FALSE;
    BOOL m_bExpectSmtp = FALSE;
};
