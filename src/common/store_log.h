// Diagnostics of the store and of the disk utilities below it: a plain line
// printer. Every line begins with the source file and line, so the formats
// carry a leading "%s:%d " that STORE_LOG fills.
#pragma once

#include "common/debug_print.h"

int STORE_Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define STORE_LOG(fmt, ...) STORE_Print(fmt, COM_FILE_TAG, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
