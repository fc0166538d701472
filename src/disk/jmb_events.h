// RAID controller events and health: the indicator poll and its
// acknowledgement, recovery of a controller that stopped answering, the
// event list from comparing the previous and the current controller entry,
// the health readings and the disk-set check.
//
// Contract:
// - Every routine that sends holds the RAID control mutex through its last
//   exchange. Before it writes to a stored mailbox LBA it checks the disk
//   still puts the mailbox there (a repartitioned disk would take the
//   command sector into its data) and otherwise recovers at once.
// - Recovery (poll, disk-set check) saves the mailbox sector and puts it
//   back on every path; "sd" nodes on USB or IEEE-1394 hosts are never written.
// - Event codes the comparison leaves open are ours, documented at
//   JMB_ReadEvents; only 21 (created) and 23 (deleted) are acted on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/jmb_info.h"

struct tJmbEventKind {
  uint8_t kind;  // 0 none or recovered, 1-5 (JMB_JudgeIndicators)
  uint8_t detail;
};

#pragma pack(push, 1)
struct tJmbHealth {
  uint8_t present;
  uint8_t sensors;  // payload byte 85 bits 4-6 as bits 0-2
  uint8_t byte94;
  uint8_t alarms;  // 2, 4, 8: reading 1, 2, 3 out of its range
  uint8_t fourteen;
  uint8_t zero[4];
  uint32_t reading[3];
  uint32_t fan;  // revolutions per minute, 0 when unknown
};
static_assert(sizeof(tJmbHealth) == 25);
static_assert(offsetof(tJmbHealth, reading) == 9 && offsetof(tJmbHealth, fan) == 21);

struct tJmbEvent {
  uint32_t code;
  uint8_t slot;
  uint8_t detail;  // membership 1 or 2, or the volume number
  uint8_t port;
};
static_assert(sizeof(tJmbEvent) == 7);
#pragma pack(pop)

constexpr int kJmbEventCreated = 21;
constexpr int kJmbEventDeleted = 23;

// Decodes the health area of a 1/1 payload: 1 when readings are present.
int JMB_DecodeHealth(const uint8_t* payload500, tJmbHealth* out);
// The pending kind of a 1/1 payload (0 when nothing is pending); keeps the arming byte.
int JMB_JudgeIndicators(const uint8_t* payload500, tJmbEventKind* out);

int JMB_PollEvents(int slot, tJmbEventKind* kind, tJmbHealth* health);
int JMB_ReadEvents(int slot, tJmbCtrlEntry* prev_out, const tJmbEventKind* kind, tJmbEvent* events, int cap,
                   uint8_t* count);
int JMB_CompareMembership(const tJmbCtrlEntry* a, int port_a, const tJmbCtrlEntry* b, int port_b, uint8_t* member2,
                          uint8_t* flags, uint8_t* codes2);
int JMB_PortMemberFlags(const tJmbCtrlEntry* e, int port, uint8_t* flags);
int JMB_GetControllerHealth(int slot, tJmbHealth* out);
int JMB_DiskSetChanged();
// Forgets the arming byte, the saved volume parameters and the disk-set records.
void JMB_ResetEventState();
