// The alarm outputs: relays A, B and C computed from camera events, disk
// conditions, the device-error flag and the web's manual settings; the
// disk-state line of the monitors and its mail; the external alarm-input
// word; the upgrade state; automatic time sync and the deterrent audio.
#pragma once

#include <cstdint>

struct tEvtState;
struct StateDesc;

int DVR_SetUpgradeState(int state);  // 0 idle, 1 looking, 2 upgrading
int DVR_GetUpgradeState();
int DVR_SetDevErrOutput(int type, int on);
void DVR_SetManualRelayA(int v);
void DVR_SetManualRelayB(int v);
void DVR_SetManualRelayC(int v);
int DVR_GetRelayOutA();
int DVR_GetRelayOutB();
int DVR_GetRelayOutC();
int DVR_StoreRelayOutState(const int* a, const int* b, const int* c);
int DVR_GetRelayOutCnt();

// Computes the relays from rec (null: the last record given) and the disk
// and manual states; each non-null pointer gets its result. drive != 0
// writes A, B, C to the board.
int DVR_RelayOutControl(const tEvtState* rec, int* a, int* b, int* c, int* evt, int* audio,
                        int drive);

// Disk line on every monitor: 0 none, 1 disk full, 2 no disk, 3 almost
// full, 4 disk error.
int DVR_ShowDiskStatusOsd(int redraw);
int DVR_QueryDiskStatus();
void DVR_SetDiskEventFlag();
// What monitor mon shows: 0 nothing, 1 "NO DISK", 2 "DISK FULL",
// 3 "ALMOST FULL", 4 "DISK ERROR".
int DVR_GetShownDiskState(int mon);

int DVR_SetExtAlarmIn(int group, uint32_t bits);
uint32_t DVR_GetExtAlarmIn();
int DVR_SetAutoTimeSync(int on);
int DVR_DigitalDeterrentControl(StateDesc* sd);

// Back to the start values (tests).
void ALARM_ResetOutputs();
