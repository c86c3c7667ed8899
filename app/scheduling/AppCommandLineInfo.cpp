#include "AppCommandLineInfo.h"

void CAppCommandLineInfo::ParseParam(const char*, BOOL, BOOL) {}
void CAppCommandLineInfo::ClearPendingValues() {}
void CAppCommandLineInfo::ParseString(const std::string&) {}
void CAppCommandLineInfo::ParseArgs(int, const char* const*) {}
