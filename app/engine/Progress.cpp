/*
 * Holds the current progress in one pointer that is never null, so callers need no check.
 */
#include "Progress.h"

namespace {
CNullProgress g_nullProgress;
IProgress* g_pMainProgress = &g_nullProgress;
}  // namespace

IProgress& GetMainProgress() { return *g_pMainProgress; }

void SetMainProgress(IProgress* progress) { g_pMainProgress = progress ? progress : &g_nullProgress; }
