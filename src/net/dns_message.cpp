/*
 * Walks DNS messages by offset, checking each length against the message before using the bytes.
 * DNSMSG_ReadName is the base: the record reader, the question skipper and the reply check call it
 * to get past a name or to compare it, and go on from the offset it hands back.
 */
#include "net/dns_message.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "common/byte_order.h"

int DNSMSG_ReadName(const uint8_t* msg, int len, int pos, char* out, size_t cap, int* next) {
  size_t used = 0;
  // Set once, at the closing zero or at the first pointer, because the message goes on there
  // however far the name jumps.
  int after = -1;
  // Each pointer must go strictly backwards, so a name cannot loop.
  int limit = pos;
  for (int hops = 0;; ++hops) {
    if (pos < 0 || pos >= len || hops > 255) return -1;
    uint8_t n = msg[pos];
    if (n == 0) {
      if (after < 0) after = pos + 1;
      break;
    }
    if ((n & 0xC0) == 0xC0) {
      if (pos + 1 >= len) return -1;
      // The low 14 bits are the offset: bytes C0 0C lead to 12, just after the header.
      int target = ((n & 0x3F) << 8) | msg[pos + 1];
      if (after < 0) after = pos + 2;
      if (target >= limit) return -1;
      limit = target;
      pos = target;
      continue;
    }
    if (n > 63 || pos + 1 + n > len) return -1;
    // Leaves room for a dot, the label and the closing zero.
    if (used + n + 2 > cap) return -1;
    if (used) out[used++] = '.';
    for (int i = 0; i < n; ++i) out[used++] = static_cast<char>(tolower(msg[pos + 1 + i]));
    pos += 1 + n;
  }
  if (cap == 0) return -1;
  out[used] = '\0';
  if (next) *next = after;
  return 0;
}

int DNSMSG_ReadRecord(const uint8_t* msg, int len, int* pos, DnsRecord* rr) {
  char name[256];
  int p;
  if (DNSMSG_ReadName(msg, len, *pos, name, sizeof name, &p) != 0) return -1;
  if (p + 10 > len) return -1;
  rr->name_pos = *pos;
  rr->type = rd_be16(msg, p);
  rr->rclass = rd_be16(msg, p + 2);
  rr->rdlen = rd_be16(msg, p + 8);
  rr->rdata_pos = p + 10;
  // Checked before *pos moves, so a failed read leaves the caller's position as it was.
  if (rr->rdata_pos + rr->rdlen > len) return -1;
  *pos = rr->rdata_pos + rr->rdlen;
  return 0;
}

int DNSMSG_SkipQuestions(const uint8_t* msg, int len) {
  if (len < 12) return -1;
  if (len < 12) return -1;  // the header alone
  int pos = 12;
  char name[256];
  for (int q = rd_be16(msg, 4); q > 0; --q) {
    if (DNSMSG_ReadName(msg, len, pos, name, sizeof name, &pos) != 0 || pos + 4 > len) return -1;
    pos += 4;
  }
  return pos;
}

bool DNSMSG_IsReplyTo(const uint8_t* query, int qlen, const uint8_t* reply, int rlen) {
  if (rlen < 12 || qlen < 12) return false;
  if (rd_be16(reply, 0) != rd_be16(query, 0)) return false;
  if (!(reply[2] & 0x80) || rd_be16(reply, 4) != 1) return false;
  char qname[256], rname[256];
  int qp, rp;
  if (DNSMSG_ReadName(query, qlen, 12, qname, sizeof qname, &qp) != 0) return false;
  if (DNSMSG_ReadName(reply, rlen, 12, rname, sizeof rname, &rp) != 0) return false;
  if (qp + 4 > qlen || rp + 4 > rlen) return false;
  // Both names are already in lower case; the four bytes after them are type and class.
  return strcmp(qname, rname) == 0 && memcmp(query + qp, reply + rp, 4) == 0;
}
