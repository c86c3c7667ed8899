#pragma once
// The program's run with a display: the Qt application, real message boxes and the main window.
#include "MainApp.h"

class CAppCommandLineInfo;

class CGuiShellUi : public IShellUi {
public:
    std::unique_ptr<CMainCore> CreateMain() override;
    void CreateProgress(CMainCore& main) override;
    BOOL RunMainDialog(CMainCore& main) override;
    void OpenPage(const std::string& pagePath) override;
    int ScreenDpi() override;
};

// Creates the Qt application and runs start-up and the command line; returns the exit code.
int RunWithDisplay(int argc, char** argv, const CAppCommandLineInfo& info);
