// The mail record the event and disk alarms share: head filled alike,
// queued only for a real recipient.
#pragma once

struct MailContent;
struct StateDesc;

// Zeroes the record and fills retry, time, zone and the extra header.
void ALARM_MailHead(MailContent* m, const StateDesc* sd);
// Queues the mail when the recipient text is longer than 3 characters;
// the queue's result, or 0 when there is no recipient.
int ALARM_QueueMail(const MailContent* m);
