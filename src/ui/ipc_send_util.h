// What every sender to the front end shares: the preconditions, a header
// filled for the endpoint's monitor, a body closed by the endpoint's
// sequence and page token, and the queue insert with its log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/ipc_bodies.h"
#include "ui/ipc_link.h"

struct OptDesc;

namespace ipc_send {

// The endpoint exists, the monitor passes the presence mask and the sender runs.
bool CanSend(tIPC_Endpoint* ep, int mask);
StateDesc* State(const tIPC_Endpoint* ep);
// Header with the monitor's state block; bodysize as given.
void Header(tIPC_Endpoint* ep, tIPC_Header* h, uint32_t command, int part, int parts, uint32_t bodysize);
// A zeroed body whose last two words are the next body sequence and the page token.
std::vector<uint8_t> NewBody(tIPC_Endpoint* ep);
// Queues header and body (null: header only); logs a refusal.
int Queue(tIPC_Endpoint* ep, const tIPC_Header* h, const void* body, int prio);
// Queues one body message: header (command, part, parts) and body.
int QueueBody(tIPC_Endpoint* ep, uint32_t command, int part, int parts, const std::vector<uint8_t>& body,
              int prio);

// Writes a body's closing words.
void CloseBody(std::vector<uint8_t>& b, uint32_t seq, uint32_t page_token);

// The menu language of the configuration (0-25).
int Language(const StateDesc* sd);
// The record's label in the configured language as UCS-2 (palette of its
// home parent), at most size bytes with the terminator.
void PutLabel(StateDesc* sd, const OptDesc* rec, uint8_t* dst, int size);
// The shared head of item, list and menu messages: id, parent id, label,
// kind, flag bytes (when flags) and the privilege rank.
void PutHead(StateDesc* sd, const OptDesc* rec, tFeHead& h, bool flags);

}  // namespace ipc_send
