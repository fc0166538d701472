// Key maps into the command thread: keyboard codes to maps, the hand-off
// into the board's key ring, and the readable line of a map.
#pragma once

#include <cstddef>

#include "common/state/keymap.h"

struct StateDesc;

// Builds one map from a keyboard code (33-156 used) and always hands it to
// DVR_PutKeymap, also for a key-up or an unlisted code. The current
// monitor's mode picks what a code gives: keys and characters when the
// front end is configured for it, characters only in the on-screen
// keyboard's state, keys only otherwise.
void DVR_KeyCodeToKeymap(StateDesc* sd, int code, int pressed);
// Puts one map into the board's key ring and wakes the command thread; 0
// queued, -1 dropped (15 maps already wait, or no ring).
int DVR_PutKeymap(StateDesc* sd, Keymap map);
// Prints "<tag> - ..." naming the pressed keys through the debug print, and
// hex-dumps a map that names nothing under "Unknown Keymap".
void DVR_PrintKeymap(const char* tag, Keymap map);
// The line DVR_PrintKeymap prints, without the dump; returns the number of
// keys and fields named (0: an unknown map).
int DVR_FormatKeymap(const char* tag, Keymap map, char* out, size_t size);

// The word-0 key of a name as DVR_PrintKeymap prints it ("ESC" ... "GOTO",
// any case), as its bit; 0 when none.
uint32_t KM_KeyByName(const char* name);
// The name of a word-0 key bit (one bit set); null when none.
const char* KM_KeyName(uint32_t bit);
