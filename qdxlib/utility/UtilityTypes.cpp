/*
 * Keeps each thread's last error number separately, starting at zero.
 */
#include "UtilityTypes.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD QdxGetLastError() {
    return t_lastError;
}
void QdxSetLastError(DWORD error) {
    t_lastError = error;
}
