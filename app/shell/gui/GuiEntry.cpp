// The one entry point of libvantrel_gui.so, which holds the objects of every gui/ target.
#include "GuiModule.h"

#include "GuiShell.h"

extern "C" __attribute__((visibility("default"))) int VantrelRunWithDisplay(int argc, char** argv,
                                                                            const CAppCommandLineInfo* info) {
    return RunWithDisplay(argc, argv, *info);
}

// The executable calls through this type: the entry must keep it.
[[maybe_unused]] static constexpr VantrelGuiEntry kEntry = &VantrelRunWithDisplay;
