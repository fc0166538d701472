// A text log that wraps around at about 1 MB: once a line ends past the
// limit, writing goes on at the start, over the oldest lines.
#pragma once

#include <cstdio>

constexpr long kCirMsgLimit = 1023999;  // a position above this wraps

// Deletes the file, creates it anew and makes it line buffered; the
// stream, or null.
FILE* cir_msg_open(const char* path);
// Writes "[YYYY/MM/DD hh:mm:ss.mmm]  " (local time) and the message; the
// file position after writing, 0 after a wrap, -1 for a null stream.
long cir_msg_printf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the end line and closes; fclose's result.
int cir_msg_close(FILE* f);
