// The "Search" page: the time items, the month calendar for the front end,
// the event list, and the preview a chosen hit is first shown in.
#pragma once

#include <cstdint>

#include "common/menu_options.h"
#include "store/event_search.h"

struct StateDesc;
struct ListDesc;
struct ListItem;

int32_t Callback_Search(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// State 37: a hit shown before playback. PB plays on, ENTER replays, ESC
// goes back to the list.
int32_t Routine_Preview(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The hit the preview plays: its store time and, for an event, its row.
// The search pages set it before they switch to the preview.
struct tSearchHit {
  int32_t time;
  bool has_event;
  ent_list_row event;
};
tSearchHit* MENU_SearchHit();

// The page's event list and the events behind its rows.
ListDesc* MENU_SearchEventList();
const ent_list_row* MENU_SearchEvents();

// The recorded span as the time items show it: local times raised to the
// data-lifetime start, 946684800 for both while nothing is recorded.
void MENU_LocalSpan(int32_t* first, int32_t* last);
// The three columns of a list of timed hits: date and time, channel, and a
// fixed text headed by third.
void MENU_TimeListFrame(ListDesc* l, ListItem* rows, const StateDesc* sd, const char* third);
// The recorded span in store times, both ends raised to the data-lifetime
// start while something is recorded.
void MENU_RecordedSpan(int32_t* first, int32_t* last);

// The mask of the first count channels, whole for 32.
uint32_t MENU_AllChannels(int count);
// Where the next (d 1) or previous (d 0) page of an event list starts:
// below the oldest event shown or above the newest, whichever order the
// last search left the n rows in; every event when none is shown.
uint64_t MENU_EventPageStart(const ent_list_row* rows, int n, int d);

// A hit of a result list (store time t, no event) shown in the preview:
// channel ch alone in the single window, or the window's own channel for
// ch -1; a channel beyond the unit's becomes channel 0. 99 when it plays,
// 2 when playback refused (the preview stays current).
int32_t MENU_PreviewHit(int mon, StateDesc* sd, int32_t t, int ch);
