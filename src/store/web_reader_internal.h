// State the normal and event halves of the web reader share.
#pragma once

#include <cstdint>

#include "store/event_cursor.h"
#include "store/event_search.h"
#include "store/web_slots.h"

extern ent_list_row pb_web_event_row[kWebSlots];

bool WEB_ValidHandle(int h);
// Puts a record back to its start values and frees it; slot lock held.
void WEB_FreeSlotLocked(int h);
// Ends a slot from inside a reader: takes the slot lock.
void WEB_EndSlot(int h);
// Takes a record and rescans the list for it; the handle or -1.
int WEB_PrepareSlot(const char* what);
event_cursor WEB_EventCursor(int h);
