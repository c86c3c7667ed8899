#pragma once
// Fixed-width Windows type names used by the utility classes' interfaces.
#include <cstdint>

#include "QdxTypes.h"

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using ULONG = std::uint32_t;
using HRESULT = std::int32_t;

// Per-thread last error number, as the Windows-style classes report their failures.
QDX_API DWORD QdxGetLastError();
QDX_API void QdxSetLastError(DWORD error);
