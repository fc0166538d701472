// qoRecord: the user states how many days the disks must hold and which
// periods record continuously, and the recorder works out the average rate
// and quality that fit (or, from a chosen rate and quality, the days). The
// result is the qoRecord preset the record schedule records with.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// Kilobytes of audio a second that the recordings carry.
int calculate_audio_size(StateDesc* sd);
// Pictures per second of the stored "Average Normal PPS" option.
float calculate_avg_pps(StateDesc* sd);
// Pictures per second of an "Average Normal PPS" option; option 0 gives 0.
float MENU_AvgPpsOf(const StateDesc* sd, int option);
// Computes the qoRecord items, rows and preset; -1 when the preset is not
// qoRecord (nothing done), else 0.
int ShowBitrate_QORecord(StateDesc* sd);
// The same on the unit's descriptor, and "qoRecord Setup"'s disabled byte
// (0 while the page is offered): the rows of the event detection.
int MENU_ShowBitrateQoRecord();
int MENU_QoRecordState();

// The event on a "qoRecord Setup" record; -1 when the record is none of them.
int32_t MENU_QoRecordEvent(int mon, int event, StateDesc* sd, OptDesc* opt);
// State 35: ENTER switches the last recorded period off, ESC keeps it.
int32_t Routine_ConfirmQoRecord(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The day, night and weekend ABR texts the last computation showed.
const char* MENU_QoAbrText(int period);
