// Keys pressed by name from the board console, so a person can work the
// recorder's states: `key <NAME> [down|up|hold <ms>]`.
//
// - Panel keys (the names DVR_PrintKeymap prints: ESC, UP, ENTER, ...,
//   GOTO, CH1-CH16 or CH01-CH16) go through the stand-in panel's key
//   registers, read by the board event thread like a finger on the panel.
// - Other names go in as the keyboard code DVR_KeyCodeToKeymap takes:
//   FAKE (143, a synthetic key-in), VIRT3-VIRT6 (the "U", "I", "O", "P"
//   keys) and any one printable character (its own code).
// - Without a verb the key is pressed and let go; `hold <ms>` lets go
//   after ms on the clock seam (up to 60,000 ms, 16 holds at a time).
//   Quick panel presses are given one after another, as a hand would.
// - `key pending` counts the panel presses the command thread has not
//   taken yet, so a script can wait until its keys have acted.
#pragma once

#include <string>
#include <vector>

// The `key` forms above; -2 when args[1] names no key (the caller's own
// verbs and usage apply), else the command's result.
int SIM_KeyByName(const std::vector<std::string>& args, std::vector<std::string>* reply);
