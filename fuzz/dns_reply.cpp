// A DNS reply as the resolver takes it from the name server: the reply
// check against our own query, then the A and MX parsers, then a walk of
// every record with its owner name.
#include <cstring>

#include "fuzz_support.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"

namespace {

constexpr int kQueryName = 1;  // A

void walk_records(const uint8_t* msg, int len) {
  int pos = DNSMSG_SkipQuestions(msg, len);
  for (int i = 0; pos >= 0 && pos < len && i < 256; ++i) {
    DnsRecord rr;
    if (DNSMSG_ReadRecord(msg, len, &pos, &rr) < 0) break;
    char name[256];
    int next = 0;
    DNSMSG_ReadName(msg, len, rr.name_pos, name, sizeof name, &next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65535) return 0;
  const int len = static_cast<int>(size);
  // Our query for the name the seeds answer, with the reply's ID as the
  // sender would have stamped it.
  for (int qtype : {kQueryName, 15}) {
    uint8_t query[512];
    int qlen = DNS_BuildQuery("cam.example.com", query, sizeof query, qtype);
    if (qlen >= 2 && size >= 2) memcpy(query, data, 2);
    if (qlen > 0 && DNSMSG_IsReplyTo(query, qlen, data, len)) {
      DNS_Entry entries[DNS_MAX_ENTRIES] = {};
      if (qtype == kQueryName)
        DNS_ParserA(data, len, entries);
      else
        DNS_ParserMX(data, len, entries);
    }
  }
  DNS_Entry a[DNS_MAX_ENTRIES] = {};
  DNS_ParserA(data, len, a);
  DNS_Entry mx[DNS_MAX_ENTRIES] = {};
  DNS_ParserMX(data, len, mx);
  walk_records(data, len);
  return 0;
}
