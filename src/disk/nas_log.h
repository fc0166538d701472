// The NAS module's diagnostics carry its log source name.
#pragma once

#include "common/debug_print.h"

#define NAS_LOG(...) COM_DebugPrint("MODULES/NAS", __LINE__, __func__, __VA_ARGS__)
#define NAS_LOG_NOFUNC(...) COM_DebugPrint("MODULES/NAS", __LINE__, nullptr, __VA_ARGS__)
