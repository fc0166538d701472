// Message boxes: the one centred text band of the system, the message
// table it usually shows, and the two smaller band drawers.
#pragma once

struct StateDesc;

constexpr int kMsgLanguages = 26;
constexpr int kMsgCount = 256;
// [language][id]: the texts, passed as the format of OsdShowMessageBox.
// Languages without their own table hold the English text.
extern const char* const MsgTable[kMsgLanguages][kMsgCount];

// Formats and shows a box: to the front end when it owns the monitor
// (flags bit 0: on the grid too), else as centred 38-cell lines. Boxes in
// attribute 10 are also handed to the board, which keeps showing them.
// Outside text (host names, POS lines, file names) goes in as an argument
// of "%s", never as the format. -1 without a format, else 0.
int OsdShowMessageBox(int mon, int clear, int colour, int buttons, int flags, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));
// Blanks rows of the message band on the current monitor.
int OsdClearRows(StateDesc* sd, int first_row, int rows);
// The factory test pages' band: attribute 3, from gOsdTopRow - 2.
int OsdShowTestMsg(int mon, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A text cut into box lines: a line ends at a newline, at the end, or
// after 38 characters. Returns the line count (at least 1).
struct MsgLine {
  const char* text;
  int len;
};
int OsdSplitBoxLines(const char* text, MsgLine* out, int cap);
