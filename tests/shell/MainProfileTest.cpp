// The Profile command of the main window against a real FTP server and web server: the profile dialog,
// the folder search and the installation, and what the main window shows afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include "../gui/GuiTestApp.h"
#include "DialogUnits.h"
#include "InternetSession.h"
#include "LighttpdServer.h"
#include "MainDlg.h"
#include "Notifier.h"
#include "ProfileDlg.h"
#include "ScriptDef.h"
#include "ShellTestUtil.h"
#include "VsftpdServer.h"

using namespace shelltest;

namespace {

const std::string kDefFolder = std::string(VANTREL_SOURCE_DIR) + "/data/ScriptDef";

class MainProfile : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        const std::string whyNot = LighttpdServer::WhyUnavailable();
        if (!whyNot.empty()) GTEST_SKIP() << "lighttpd: " << whyNot;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        EnsureApp();
        SetScriptDefFolder(kDefFolder);
        std::string error;
        ASSERT_TRUE(ftp.Start(&error)) << error;
        ASSERT_TRUE(ftp.MakeDir("cgi-bin"));
        CMainDlg::EnableSplash(false);
        dlg = std::make_unique<CMainDlg>();
        ASSERT_EQ(LoadScriptDefinitions(dlg->m_scriptDefs, kDefFolder.c_str()), 2);
        dlg->m_pInternetSession = &session;
        dlg->OnInitDialog();
        dlg->show();
    }
    void TearDown() override {
        if (dlg) ClearScriptDefinitions(dlg->m_scriptDefs);
        SetScriptDefFolder("");
    }

    // Fills the Basic Settings page the next time the Profile dialog is up, then presses OK or Cancel.
    void AnswerProfile(const std::string& password, bool ok, std::function<void()> after = {}) {
        WhenModal<CProfileDlg>([this, password, ok, after](CProfileDlg* profile) {
            ++profileShown;
            auto field = [profile](int id) { return FindControl<QLineEdit>(profile, id); };
            field(1000)->setText(QStringLiteral("Garden Site"));
            field(1001)->setText(QString::fromStdString(ftp.host()));
            field(1003)->setText(QString::fromStdString(ftp.user()));
            field(1004)->setText(QString::fromStdString(password));
            if (ok)
                FindControl<QPushButton>(profile, IDOK)->click();
            else
                profile->reject();
            if (after) after();
        });
    }
    std::string LastBox() const { return boxes.boxes.empty() ? "" : boxes.boxes.back().text; }

    TempDir config, work;
    VsftpdServer ftp;
    LighttpdServer web{ftp.home()};
    CInternetSession session;
    CRecordingNotifier boxes;
    CScopedNotifier scope{&boxes};
    std::unique_ptr<CMainDlg> dlg;
    int profileShown = 0;
};

TEST_F(MainProfile, InstallationLoadsTheSiteAndShowCodeWorks) {
    std::string error;
    ASSERT_TRUE(web.Start(&error)) << error;
    AnswerProfile(ftp.password(), true);
    dlg->OnProfile();
    EXPECT_EQ(profileShown, 1);
    EXPECT_TRUE(boxes.boxes.empty()) << LastBox();
    EXPECT_TRUE(dlg->m_bProfileLoaded);
    EXPECT_EQ(dlg->m_site.m_strSiteName, "Garden Site");
    EXPECT_EQ(dlg->m_site.m_strFolder, ftp.home() + "/cgi-bin");
    EXPECT_TRUE(dlg->m_site.IsModified()) << "exit will ask where to save it";

    dlg->OnShowCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), dlg->m_site.m_strInsertCode);
    EXPECT_NE(dlg->m_site.m_strInsertCode.find("127.0.0.1/cgi-bin"), std::string::npos);
}

TEST_F(MainProfile, LostConnectionOpensTheProfileDialogAgain) {
    // The dialog's own logon test passes; the server is gone before the folder search.
    AnswerProfile(ftp.password(), true, [this] {
        ftp.Stop();
        AnswerProfile(ftp.password(), false);
    });
    dlg->OnProfile();
    EXPECT_EQ(profileShown, 2);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes[0].text, "Error connecting with server.  Please verify your settings");
    EXPECT_FALSE(dlg->m_bProfileLoaded);
}

// What stood in the way comes on the line after the message, in the box and on standard error: the
// address tried and what came back, or that no folder fits.
TEST_F(MainProfile, NoWorkingScriptIsReportedWithWhatStoodInTheWay) {
    const std::string home = ftp.home();
    struct Case {
        const char* what;
        const char* folder;  // the only folder on the server
        bool web;            // a web server answers
        bool runs;           // it runs the scripts in that folder (else hands their text out)
        std::string reason;  // the line after the message
        bool whole;          // else the line begins so (the rest is the HTTP library's text)
    } cases[] = {
        {"no folder for the scripts", "docs", true, true,
         "No folder for the scripts was found: none named cgi-bin (Perl CGI scripts) or trafalyx (PHP "
         "scripts) among the 1 folder on the server.",
         true},
        // PHP not enabled: the server answers 200 with the script's own text.
        {"scripts handed out", "trafalyx", true, false,
         "http://127.0.0.1/trafalyx/trafalyxexecutetest.php answered 200 with the test script's own "
         "text: the web server hands the file out instead of running it, so it does not run PHP "
         "scripts in " +
             home +
             "/trafalyx. It began: \"<?php\\n// Trafalyx execution test: proves that the server "
             "runs PHP here and that \"...",
         true},
        {"no web server", "cgi-bin", false, true,
         "http://127.0.0.1/cgi-bin/trafalyxexecutetest.cgi: no answer (", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"cgi-bin", "docs", "trafalyx"}) fs::remove_all(ftp.PathOf(folder));
        ASSERT_TRUE(ftp.MakeDir(c.folder));
        LighttpdServer server{home};
        if (!c.runs) server.NoScriptsBelow("/");
        std::string error;
        if (c.web) {
            ASSERT_TRUE(server.Start(&error)) << error;
        }
        boxes.boxes.clear();
        AnswerProfile(ftp.password(), true);
        testing::internal::CaptureStderr();
        dlg->OnProfile();
        const std::string stderrText = testing::internal::GetCapturedStderr();
        const std::string box = LastBox();
        const std::string first = "Unable to locate acceptable script\n";
        EXPECT_EQ(box.substr(0, first.size()), first);
        const std::string reason = box.size() > first.size() ? box.substr(first.size()) : "";
        EXPECT_EQ(c.whole ? reason : reason.substr(0, c.reason.size()), c.reason);
        EXPECT_EQ(boxes.boxes.back().type & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_NE(stderrText.find(box), std::string::npos) << stderrText;
        EXPECT_FALSE(dlg->m_bProfileLoaded);
    }
    dlg->OnShowCode();
    EXPECT_EQ(LastBox(), "Please load a website or setup a profile first");
}

}  // namespace
