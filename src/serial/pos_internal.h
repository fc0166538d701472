// State the POS files share: the configuration section handed over and the
// pieces of one file that another calls.
#pragma once

#include <cstdint>

// The section POS_ConfigState remembered, or null.
uint8_t* pos_section();
// Rings of every channel emptied (text thread start and end).
void pos_reset_out_rings();
// Wakes the text thread: a record came in or the module stops.
void pos_wake_text_thread();
// The live overlay of a monitor emptied.
void pos_clear_monitor(int mon);
// The module's exit flag (POS_Destroy sets it, POS_Create clears it).
bool pos_exiting();
// The receive thread's body, and the wake-up of its wait for data.
void* pos_receive_thread(void* arg);
void pos_wake_receive();
// The text thread notes the recording mount point its database is on.
void pos_remember_mount_point();
