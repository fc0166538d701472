// The RS-485 alarm hub: 16 inputs and 16 outputs on the bus at the
// recorder's own unit id. The recorder asks for inputs and sets outputs in
// 6-byte packets; the hub answers in RQSL frames, which the RQSL handler
// turns into external alarm inputs and reports here. A watch thread asks a
// silent hub a few times and then clears its inputs, so no alarm stays
// latched on a hub that went away.
//
//   [0xFD][hub address][0xA1 query | 0xA2 outputs][group 0x00 | 0x80][bits][XOR of 0-4]
#pragma once

#include <cstdint>

constexpr uint8_t kHubLead = 0xFD;
constexpr uint8_t kHubQuery = 0xA1;
constexpr uint8_t kHubOutputs = 0xA2;
constexpr uint8_t kHubGroup2 = 0x80;
constexpr int kHubUnanswered = 3;    // queries without answer before the hub counts as gone
constexpr int kHubSilentSec = 120;   // an answer this recent needs no query
constexpr int kHubWatchSec = 60;

// Keeps the configuration block and starts the watch: the thread
// creation's result (0 on success).
int AlarmHub_Create(uint8_t* cfg);
void AlarmHub_Destroy();
// 1 while fewer than 3 queries are unanswered.
int AlarmHub_CanQuery();
// The hub answered now. 0.
int AlarmHub_UpdateAliveTime();
// Group 1 inputs 1-8, 2 inputs 9-16, 0 both; any other group sends nothing.
// Unless forced nothing goes while the hub counts as gone. The result of
// the last send (0 when none).
int AlarmHub_QueryInput(int addr, uint8_t* port_cfg, int group, int forced);
// With store the output bits are kept first; then the kept bits of the
// group(s) are sent under the query's rule. The result of the last send.
int AlarmHub_SetOutput(int addr, uint32_t line, uint32_t outputs, int store, int group, int forced);
uint32_t AlarmHub_StoredOutputs();
int AlarmHub_UnansweredCount();
// Builds one packet into out (6 bytes).
void AlarmHub_BuildPacket(uint8_t addr, uint8_t kind, int group, uint8_t bits, uint8_t* out);
// Back to the start values (tests; the watch must be stopped).
void AlarmHub_Reset();
