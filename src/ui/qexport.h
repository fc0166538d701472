// The quick export as the playback, archive and prompt states drive it:
// the two marks taken from the playback position, the request the export
// module builds from them, and how its answer is shown.
#pragma once

#include <cstdint>

struct StateDesc;
struct StateRoutine;

// A position whose time is not after 1999-12-31 23:59:59 is read again, at
// most this many reads in all.
constexpr int kQePositionReads = 10;

// The export module's mark mode and whether an alarm event is set for it.
int QE_Mode(int mon);
bool QE_HasEvent();
// The last mark goes (B, then A); with no marks or an alarm event the
// mode is set to 0.
void QE_RemoveLastMark(int mon);
// The position's time after up to kQePositionReads reads; the 192-byte
// record lands in pos.
uint32_t QE_ReadPosition(void* pos);

// A COPY or CALL mark in playback (paused: the pause state already holds
// the picture). -1 when the calling routine goes on with its next steps,
// else the routine's result (the confirmation page took the monitor).
int QE_Mark(int mon, StateDesc* sd, bool paused);
// Shows the request's answer r and enters the state it leads to, with
// back as the state to come back to: 99 when a page took the monitor,
// -1 when the caller goes on (no device, refusals).
int QE_ShowRequestResult(int mon, StateDesc* sd, int r, const StateRoutine* back, bool archive);

// The export module's result texts 0-7 ("Unknown error!" outside).
const char* QE_ResultText(int r);
