// Network alerts: alarm records queued for the TCP alert destinations.
#pragma once

#include <cstddef>
#include <cstdint>

// The body every caller fills: the time text at byte 0 (format 5), the
// time low byte first at 48, the masks from 52 and the event word at 64;
// the alert module writes the MAC text from byte 28 itself.
constexpr size_t kAlertBodySize = 104;
constexpr int kAlertAllDestinations = -1;
// Kinds: 0 event start, 1 event end, 2 alive.
constexpr int kAlertEventStart = 0;

// Builds and queues one record per eligible destination (dest -1: all);
// extra, when given, is copied after the record. The last queueing's result.
int Alert_BuildnAdd_tAlertAlarmStruct(int dest, int kind, uint8_t* body, const void* extra,
                                      int extra_size);
// Start-up: starts the alert sender with the custom configuration; 0 or -1.
int Alert_Create(void* custom_cfg);
// How many destinations the sender serves (the custom section holds three).
int Alert_GetMaxDestination();
