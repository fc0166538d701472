// The link to the graphical front-end process: one tIPC per monitor, with a
// command and a data endpoint, each a Unix stream socket under the root on
// which the recorder serves one client at a time. Per client three threads
// run: the sender drains the endpoint's send queue into the socket, the
// receiver reads messages into the receive queue, and the receive-process
// thread hands each to the command handling. Other code reaches the senders
// only through the endpoint's slots, the endpoint as first argument.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "common/state/keymap.h"
#include "ui/ipc_format.h"

struct PriorityQ;
struct StateDesc;
struct StateRoutine;
struct OptDesc;

struct tIPC_Thread {
  pthread_t handle;
  std::atomic<uint32_t> bRun;    // the thread runs while 1
  std::atomic<uint32_t> active;  // 1 while inside its loop; the link tests read it
  std::atomic<int32_t> socket;   // accepted connection (listening socket for the server), -1 none
  PriorityQ* queue;
  bool started;  // a thread to join; only the joiner clears it
};

struct tIPC_Endpoint {
  char path[32];  // board path; logs name the endpoint by it
  std::atomic<uint32_t> body_seq;    // body messages built here
  std::atomic<uint32_t> page_token;  // drawn for every whole menu page sent
  int32_t monitor;
  StateDesc* state;
  tIPC_Thread SvrThread;
  tIPC_Thread SendThread;
  tIPC_Thread RecvThread;
  tIPC_Thread RecvProcessThread;  // shares RecvThread's queue
  // The slots, in their fixed order; a null slot is a sender not built.
  int (*DVR_PutKeymap)(StateDesc* sd, Keymap map);
  void (*DVR_KeyCodeToKeymap)(StateDesc* sd, int code, int pressed);
  void* spare;
  int (*IPC_SendState)(tIPC_Endpoint* ep, const StateRoutine* routine, int value, int prio);
  int (*IPC_SendKeymap)(tIPC_Endpoint* ep, uint64_t keymap, const StateRoutine* routine, int prio);
  int (*IPC_SendOptAction)(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio);
  int (*IPC_SendMenuAction)(tIPC_Endpoint* ep, OptDesc* menu, uint32_t action, int prio);
  int (*IPC_SendListMenuAction)(tIPC_Endpoint* ep, OptDesc* list, uint32_t action, int prio);
  int (*IPC_SendListMenuItemAction)(tIPC_Endpoint* ep, OptDesc* list, uint32_t action, int prio);
  int (*IPC_SendShowMessage)(tIPC_Endpoint* ep, int colour, const char* text, int buttons, int flags, int prio);
  int (*IPC_SendMenuPage)(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio);
  int (*IPC_SendSpecialCmd)(tIPC_Endpoint* ep, uint32_t command, int prio);
  int (*IPC_SendDisplayUpdate)(tIPC_Endpoint* ep, const uint8_t* panes, int prio);
  int (*IPC_SendChTables)(tIPC_Endpoint* ep, uint32_t command, int prio);
  // Wakes the server out of its wait for a client when it is stopped.
  int wake_fd;
  // Held while client threads are started or stopped, so a stop never
  // misses a thread that is still being started.
  pthread_mutex_t conn_mu;
  struct tIPC* link;
};

struct tIPC {
  uint32_t spare;
  // Set by the clock exchange once the front end shows its clock; cleared
  // at every new command connection.
  std::atomic<uint32_t> gui_ready;
  tIPC_Endpoint CommandIPC;
  tIPC_Endpoint DataIPC;
};

constexpr int kIPC_QueueCapacity = 128;
constexpr int kIPC_LinkMonitors = 6;  // monitors whose links the start-up and the clock look at

// The monitor's link with both endpoints listening (their servers started);
// null when memory is short.
tIPC* IPC_Create(StateDesc* sd, int mon);
// Starts the endpoint's server thread; 0, or -1 when it cannot start.
int IPC_CreateUnixSockets(tIPC_Endpoint* ep);
// 1 when both endpoints of every enabled monitor with a link listen.
int IPC_IsAllListening(StateDesc* sd);
// 1 once both endpoints serve a client; otherwise waits up to wait_s
// seconds for that (one test for 0 or less) and gives -1.
int IPC_IsConnected(tIPC* link, int wait_s);
// 1 while any client thread of the link runs (or for null), 0 once all ended.
int IPC_IsLinkBusy(tIPC* link);
// 1 once the front end has taken the show-clock command.
int IPC_IsReady(tIPC* link);
void IPC_DestroyEndpoint(tIPC_Endpoint* ep);
void IPC_Destroy(tIPC* link);
// Clears the record's run flags, wakes whatever it blocks on and joins it.
void IPC_StopThread(tIPC_Thread* th);
// The receiver's end of a connection whose peer went away.
void IPC_Close_Thread_For_Reconnection(tIPC_Endpoint* ep);
// Reads one message: 120 + body bytes, 120 for a header whose body was
// discarded (*body stays null), -1 when no header could be read, 0 for a
// bad descriptor. *body (904 bytes) is the caller's to free().
int IPC_Read(int fd, tIPC_Header* hdr, tIPC_DataToServ** body);
// Queues header and bodysize body bytes on the record's queue; the insert's result.
int IPC_QueueMessage(tIPC_Thread* th, const tIPC_Header* hdr, const void* body, int prio);
int IPC_ShutdownGUI();
// Header, state block and body written whole; the bytes written or -1.
int IPC_WriteMessage(int fd, const tIPC_Header* hdr, const void* body);
void IPC_CloseTriggerLog();

// The key map last handed on from the front end (all ones after IPC_Create).
void IPC_SetLastKeymap(uint32_t w0, uint32_t w1);
int IPC_IsLastKeymap(uint32_t w0, uint32_t w1);
void IPC_LastKeymap(uint32_t* w0, uint32_t* w1);

// Messages to the front end; each takes the endpoint, returns the insert's
// result (1) or -1 when the preconditions fail or the queue refuses.
int IPC_SendState(tIPC_Endpoint* ep, const StateRoutine* routine, int value, int prio);
int IPC_SendSpecialCmd(tIPC_Endpoint* ep, uint32_t command, int prio);
int IPC_SendChTables(tIPC_Endpoint* ep, uint32_t command, int prio);
// An all-zero map is not sent (0); a map of only an infrared code goes out
// as the keys it stands for.
int IPC_SendKeymap(tIPC_Endpoint* ep, uint64_t keymap, const StateRoutine* routine, int prio);
// Layout, channel titles, output size and the visible channels; panes may be null.
int IPC_SendDisplayUpdate(tIPC_Endpoint* ep, const uint8_t* panes, int prio);
// The box text in parts of 63 characters; a null text removes the box.
int IPC_SendShowMessage(tIPC_Endpoint* ep, int colour, const char* text, int buttons, int flags, int prio);
// A whole page: the record, each shown child and the end-of-page message.
// -1 always (the senders of its records report their own refusals).
int IPC_SendMenuPage(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio);
// One menu record (one part per channel for the area pages).
int IPC_SendMenuAction(tIPC_Endpoint* ep, OptDesc* menu, uint32_t action, int prio);
// One value item with its values, option texts and limits, in parts.
int IPC_SendOptAction(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio);
// The current list: its column message, then its rows 32 to a part.
int IPC_SendListMenuAction(tIPC_Endpoint* ep, OptDesc* list, uint32_t action, int prio);
// The current list's cursor row only.
int IPC_SendListMenuItemAction(tIPC_Endpoint* ep, OptDesc* list, uint32_t action, int prio);
// Font text to zero-terminated UCS-2 through the palette of the configured
// language's group (the record's, or the group's default without one); at
// most size bytes with the terminator. The bytes written.
int IPC_ConvertText(StateDesc* sd, const OptDesc* rec, const char* text, uint16_t* dst, int size);

// The command handling of the receive-process thread (ui/ipc_command.h).
int IPC_Command_Action(tIPC_Endpoint* ep, StateDesc* sd, const tIPC_Header* hdr, const tIPC_DataToServ* body);
// The front end's touch-screen environment: models 96 and 104 detect the
// controller, model 8 has a fixed one.
void IPC_SetupTouchScreen();
void IPC_SetFixedTouchEnv();
