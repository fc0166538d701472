// Small facts of the unit for the interface and the layers above it: the
// remote stream limit, the firmware version text, test mode, and the
// delayed opening of the POS database.
#pragma once

// How many remote video streams the model serves at full bandwidth.
int DVR_RmtLimitBandwidthCount();
// "RFS-KERNEL-WEB-APP", four characters each; out holds at least 20 bytes.
int DVR_GetFirmwareVersion(char* out);
// The factory test-mode word of the command line.
int DVR_IsTestMode();
// Waits until the system is ready and no disk job runs, then opens the POS
// database again; -1 when the program exits first or a disk job runs.
int DVR_OpenPosDbWhenReady();
