// The core's answers to disk trouble: the kernel-message handler for disk,
// NAS and kernel errors (also called by the record road when a write
// fails), the vehicle power-down callback, and the disk alarm mail.
#pragma once

#include <cstdint>

struct tKMSGEntry;

// Handler of the kernel-message rules for disk errors. dev: the device index
// (major << 8 | minor, or what the rule's pre-check worked out; -1 none);
// rule: the rule that matched (its pattern and call counter), may be null.
// Shows the error, drives the outputs and the buzzer, logs once per device
// and reboots for a new disk error, a NAS that stopped answering or a kernel
// bug. Returns 0.
int32_t DVR_IOErr(int32_t dev, tKMSGEntry* rule);
// The rule the record road reports its write failures under ("I/O error").
tKMSGEntry* DVR_IOErrRule();
// The vehicle's power goes in s seconds: the halt starts at 120 s left, once.
int DVR_MobileShutdownCallback(int s);
// Mails a disk alarm when e-mail notice is on; kind 2 no space, 16 disk error.
int mailingAlarmForDiskErr(int kind);

// Forgets the devices already reported and the power-down latch (tests).
void DERR_Reset();
