// The web server's door: which connections it keeps while they have not
// yet sent a whole request head. civetweb gives each connection a thread of
// its own from accept to close, so a connection that sends nothing, or a
// header line now and then, holds that thread. The door ends a connection
// that sends no whole head in time (the first request's and each kept-alive
// one's), and one that would take its address past its share, so idle and
// slowly-talking peers cannot keep others from a login. Handlers are not
// timed here: a stream or a slow body keeps the server's request time-out.
#pragma once

#include <cstdint>

struct mg_connection;
struct WebDoor;

// Connections one address may hold at once: a browser opens six, a
// client program a stream and a few requests per session.
constexpr int kWebDoorPerPeer = 32;
// Time a request's head may take to arrive in whole.
constexpr int kWebDoorHeadMs = 10000;
// Connection threads beside the handler pool: room for a few peers at
// their share waiting in their heads.
constexpr int kWebDoorHeadRoom = 4 * kWebDoorPerPeer;
// When fewer threads than this are left, the connections that have waited
// longest for their heads make room, if they have had this long: a client
// that means to talk sends its head as soon as it is connected.
constexpr int kWebDoorReserve = 16;
constexpr int kWebDoorPressedHeadMs = 250;

// Starts the door of a server listening on local_port with threads
// connection threads (its own thread). nullptr when that cannot start.
WebDoor* WEB_DoorStart(int local_port, int threads, int per_peer, int head_ms);
// Stops and frees it; after the listener stopped (no callbacks left).
void WEB_DoorStop(WebDoor* door);

// civetweb's connection callbacks. Open says a connection came in (civetweb
// tells no more of it then; the door finds it among the process's sockets);
// Busy says a request's head arrived, and answers false when the connection
// is past its address's share (the door is closing it); Idle says it waits
// for the next head.
void WEB_DoorOpen(WebDoor* door);
bool WEB_DoorBusy(WebDoor* door, const mg_connection* conn);
void WEB_DoorIdle(WebDoor* door, const mg_connection* conn);

// What the door did so far (tests, benchmarks).
struct tWebDoorStats {
  uint64_t refused;    // over their address's share
  uint64_t timed_out;  // no whole head in time, or made room under pressure
  int open;            // connections it knows now
};
tWebDoorStats WEB_DoorStats(WebDoor* door);
