#pragma once
#include "QdxTypes.h"

// Facts about the running process: executable path, its folder and the per-user verbose-mode flag.
class QDX_API CQdxUtility {
public:
    static const char* GetAppExecutable();
    static const char* GetAppDir();
    static int GetVerboseFlag();
    static void SetVerboseFlag(int flag);

protected:
    CQdxUtility() = default;
    virtual ~CQdxUtility() = default;
    static char m_PathHolder[260];
};
