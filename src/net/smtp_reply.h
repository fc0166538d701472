// Readers of what an SMTP server sends: the reply to a command (one or
// more lines, the last one "ddd " or "ddd" alone) and the time-zone text at
// the end of its greeting.
#pragma once

#include <cstddef>

// Looks at the bytes received so far for one reply. 1 when its last line
// has come (its code in *code), 0 while more is needed, -1 when the bytes
// cannot be an SMTP reply (a line without a three-digit code, or codes
// that differ between the lines).
int SMTP_ReplyDone(const char* buf, size_t len, int* code);

// The server's zone in a greeting: the last "+" with four digits, or else
// the last "-" with four digits, copied into out (6 bytes, NUL-terminated).
// 1 when found, 0 when the greeting has none.
int SMTP_GreetingZone(const char* greeting, size_t len, char out[6]);
