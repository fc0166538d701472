// Reading DNS messages: bounded name and record walking shared by the
// resolver's parsers and its reply check.
#pragma once

#include <cstddef>
#include <cstdint>

struct DnsRecord {
  int name_pos;   // where the owner name starts
  int type;
  int rclass;
  int rdlen;
  int rdata_pos;  // where the record's data starts
};

// Decodes the (possibly compressed) name at pos into out (dotted, lower
// case); *next is the place after the name in the message. -1 when the
// name leaves the message, loops or does not fit.
int DNSMSG_ReadName(const uint8_t* msg, int len, int pos, char* out, size_t cap, int* next);
// Reads one resource record at *pos and moves *pos past it; -1 when it
// does not fit in the message.
int DNSMSG_ReadRecord(const uint8_t* msg, int len, int* pos, DnsRecord* rr);
// The place after the question section, or -1.
int DNSMSG_SkipQuestions(const uint8_t* msg, int len);
// True when reply answers query: same ID, response bit, one question equal
// to ours (names compared without regard to case).
bool DNSMSG_IsReplyTo(const uint8_t* query, int qlen, const uint8_t* reply, int rlen);
