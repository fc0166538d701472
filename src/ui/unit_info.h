// Small facts of the unit for the interface and the layers above it: the
// remote stream limit, the recording picture size, the firmware version
// text, test mode, and the delayed opening of the POS database.
#pragma once

#include <cstdint>

// How many remote video streams the model serves at full bandwidth.
int DVR_RmtLimitBandwidthCount();
// The recording picture size from the record-mode word's size bits (0x300)
// and the video standard: 0x100 full frames, 0x200 CIF, else half frames.
// 0, or -1 before the configuration is loaded (nothing written).
int DVR_GetRecResolution(uint32_t* height, uint32_t* width);
// "RFS-KERNEL-WEB-APP", four characters each; out holds at least 20 bytes.
int DVR_GetFirmwareVersion(char* out);
// The factory test-mode word of the command line.
int DVR_IsTestMode();
// Waits until the system is ready and no disk job runs, then opens the POS
// database again; -1 when the program exits first or a disk job runs.
int DVR_OpenPosDbWhenReady();
