// What the front end's commands do: keys handed to the key loop (and
// waited for), item and list writes into the menu records, logins, dome
// presets, the account list and the per-channel tables. Every index a
// message carries is checked before use; a refused message is logged and
// changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/state/keymap.h"
#include "ui/ipc_link.h"

struct OptDesc;
struct StateDesc;

// Hands map (with its "from the front end" bit cleared) to the key loop
// through the endpoint's hand-off slot; file and line name the caller.
int AddKeyMap(tIPC_Endpoint* ep, StateDesc* sd, Keymap map, const char* file, int line);
// Hands the remembered last key map on again.
int IPC_ResendLastKeymap(tIPC_Endpoint* ep, StateDesc* sd);

// Writes into records from a command body; 0, or -1 when refused.
int IPC_Set_OptDesc(OptDesc* item, const tIPC_DataToServ* body, StateDesc* sd);
int IPC_Set_MenuDesc(OptDesc* menu, const tIPC_DataToServ* body, StateDesc* sd);
int IPC_Recursive_Copy(OptDesc* rec, int from, int to, int mon, StateDesc* sd);
int IPC_CanCopyItem(const OptDesc* rec, int from, int to);
int IPC_Set_List(const tIPC_DataToServ* body, StateDesc* sd);

// UCS-2 to ASCII: stops at a zero unit, at the first unit of 0x80 or more
// (logged) or with size - 1 bytes copied; always terminated (size > 0).
// The bytes copied, terminator not counted.
int IPC_TranslateUnicodeToAscii(const uint16_t* src, char* dst, int size);
// UCS-2 with each unit's bytes swapped, at most size bytes; the terminator
// is written when it fits. The bytes written without it.
int IPC_SwapUnicode(const uint16_t* src, uint16_t* dst, int size);

// The channel's full-screen view on the monitor, with the decoders and the
// audio following it; the audio switch's result.
int DVR_Set_Full_Screen(const void* req, StateDesc* sd, int mon, int action);

// The password of the monitor's last front-end login, for its verification.
const char* IPC_LoginPassword(int mon);
// A monitor's 72-byte search grid (18 words), null outside the monitors.
uint8_t* IPC_SearchGrid(int mon);

// The playback road as the full-screen switch uses it; tests script it.
struct tIpcPlaybackOps {
  int (*Playback_IssueCommand)(const char* caller, int cmd, int timeout_ms, int value, const int* event, int mon);
};
tIpcPlaybackOps* IPC_PlaybackOps();
void IPC_ResetPlaybackOps();

// The call monitor of live view (scriptable by tests), and the camera
// pages' column pick, which their owner fills when it starts (null until
// then: the command is logged and does nothing).
struct tIpcPeerOps {
  int (*StateFunc_Call_Background)(int ch, StateDesc* sd);
  void (*Set_SubMenuArgIdx)(int mon, StateDesc* sd, OptDesc* start, int ch);
};
tIpcPeerOps* IPC_PeerOps();
void IPC_ResetPeerOps();
