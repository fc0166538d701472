// Small routines the start-up hands to other modules or calls once: the
// USB disk error handler, the vehicle-unit mark, the first IDE letter, the
// standard-input check and the RAID error inspection thread.
#pragma once

#include <cstdint>

struct tKMSGEntry;

// Handler of the kernel-message rules for USB disks: logs each device once
// (at most 64), shows "DEVICE ERR" and sounds the buzzer every time. 0.
int32_t DVR_USB_IOErr(int32_t dev, tKMSGEntry* rule);
// The vehicle power-down watcher found its marker: a vehicle unit.
void DVR_MobilePresentCallback();
// 'e' when "/proc/ide" lists "pdcnew", else 'a'.
int DVR_GetFirstIdeLetter();
// Says whether standard input is still a terminal; the print's result.
int DVR_CheckStdin(const char* tag, int line);
// Looks in 3-s steps until the exit flag is set; RAID_WakeInspection
// ends a wait at once.
void* RAIDErrorInspectionThread(void*);
void RAID_WakeInspection();
// Forgets the devices already logged (tests).
void USBERR_Reset();
