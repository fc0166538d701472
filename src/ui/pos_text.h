// The point-of-sale text block of the live screen, and the short names of
// event types for event lists.
#pragma once

#include <cstdint>

// Draws a text in 40-cell lines from row gOsdTopRow + 1, framed by blank
// rows. Outside text (receipt lines) goes in as the argument of "%s".
// -1 without a format, else 0.
int OsdShowPosText(int mon, int clear, int attr, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// The name of the first event type set in bits; skip_blanks drops the
// leading blanks that right-align the table's texts.
const char* GetEventTypeText(int lang, uint32_t bits, int skip_blanks);
