// A RAID controller's reply sectors and a disk's first sectors, as any disk
// on the SATA ports may hold them: the reply check, the record builders and
// the mailbox LBA rule must take any bytes.
#include <cstdlib>
#include <cstring>

#include "disk/jmb_info.h"
#include "disk/jmb_transport.h"
#include "fuzz_support.h"

namespace {

void fill(FuzzInput& in, uint8_t* out, size_t n) {
  memset(out, 0, n);
  std::string s = in.Take(n);
  memcpy(out, s.data(), s.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  static bool table = (JMB_BuildCrcTable(), true);
  (void)table;
  FuzzInput in(data, size);
  uint8_t cls = in.U8(), code = in.U8();
  uint32_t seq = in.U16();
  uint8_t sector[512], payload[500];
  fill(in, sector, sizeof(sector));
  memset(payload, 0xEE, sizeof(payload));
  int rc = JMB_AcceptReply(sector, seq, cls, code, payload, sizeof(payload));
  if (rc != 0 && rc != -1) abort();

  uint8_t s0[512], s1[512], s2[512];
  fill(in, s0, sizeof(s0));
  fill(in, s1, sizeof(s1));
  fill(in, s2, sizeof(s2));
  int lba = JMB_PickMailboxLba(s0, s1, s2);
  if (lba != 39 && lba != 62 && (lba < 11 || lba > 254)) abort();

  uint8_t summary[80], detail[388], vol[420];
  fill(in, summary, sizeof(summary));
  fill(in, detail, sizeof(detail));
  fill(in, vol, sizeof(vol));
  tJmbPortRec port;
  JMB_ParsePort(summary, detail, &port);
  if (port.model[40] || port.serial[20] || port.firmware[8] || port.m1_name[40] || port.m2_serial[20]) abort();
  tJmbVolumeRec v;
  JMB_ParseVolume(vol, &v);
  if (v.name[40] || v.serial[20] || v.stripe > 5) abort();
  return 0;
}
