#pragma once
#include <climits>

#include "QdxTypes.h"

class QWidget;

// Facts about the running process: executable path, its folder and the per-user verbose-mode flag.
class QDX_API CQdxUtility {
public:
    static const char* GetAppExecutable();
    static const char* GetAppDir();
    static int GetVerboseFlag();
    static void SetVerboseFlag(int flag);
    // Folder picker: 1 and the folder in chosenPath (260 bytes) when one was chosen, 2 otherwise.
    // Provided by libqdxgui.so (target qdx_gui).
    static int SelectFolder(const char* title, const char* initialFolder, char* chosenPath, unsigned flags,
                            QWidget* owner = nullptr);

protected:
    CQdxUtility() = default;
    virtual ~CQdxUtility() = default;
    // A whole Linux path: a folder deeper than 259 bytes must still be found.
    static char m_PathHolder[PATH_MAX];
};
