// Entry point of the program. Start-up proper (definitions, plug-ins, main dialog) comes with the shell;
// until then the program parses its command line and reports grammar errors.
#include <cstdio>

#include "AppCommandLineInfo.h"

int main(int argc, char** argv) {
    CAppCommandLineInfo info;
    info.ParseArgs(argc, argv);
    if (info.m_bError) {
        std::fprintf(stderr, "Trafalyx: invalid command line\n");
        return 2;
    }
    return 0;
}
