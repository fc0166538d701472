// What a RAID controller reports beyond its records: the health readings
// and event indicators of its information payload, its firmware identity,
// the S.M.A.R.T. sectors of the disks behind it, and two entries built from
// its replies that the event list compares. Any bytes must be taken.
#include <cstdlib>
#include <cstring>

#include "disk/jmb_events.h"
#include "disk/jmb_info.h"
#include "disk/jmb_maint.h"
#include "fuzz_support.h"

namespace {

void fill(FuzzInput& in, uint8_t* out, size_t n) {
  memset(out, 0, n);
  std::string s = in.Take(n);
  memcpy(out, s.data(), s.size());
}

// An entry as the readers build it: five ports and five volumes from reply payloads.
void entry(FuzzInput& in, tJmbCtrlEntry* e) {
  memset(e, 0, sizeof(*e));
  e->id = in.U16();
  for (tJmbPortRec& p : e->port) {
    uint8_t summary[80], detail[388];
    fill(in, summary, sizeof(summary));
    fill(in, detail, sizeof(detail));
    JMB_ParsePort(summary, detail, &p);
  }
  for (tJmbVolumeRec& v : e->volume) {
    uint8_t vol[420];
    fill(in, vol, sizeof(vol));
    JMB_ParseVolume(vol, &v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  uint8_t info[500];
  fill(in, info, sizeof(info));
  tJmbHealth h;
  int present = JMB_DecodeHealth(info, &h);
  if (present != h.present || (h.alarms & ~0x0E) || h.sensors > 7 || h.fan > 540000) abort();
  tJmbEventKind k;
  if (JMB_JudgeIndicators(info, &k) != (k.kind != 0) || k.kind > 5) abort();
  tJmbFirmwareId f;
  JMB_ParseFirmwareId(info, &f);
  if (f.mode > 2) abort();

  uint8_t smart[362], thr[362];
  fill(in, smart, sizeof(smart));
  fill(in, thr, sizeof(thr));
  tJmbSmartAttr attrs[30];
  JMB_ParseSmart(smart, thr, attrs);

  static tJmbCtrlEntry a, b;
  entry(in, &a);
  entry(in, &b);
  for (int p = 0; p < 5; ++p) {
    uint8_t member[2], flags, codes[2];
    int rc = JMB_CompareMembership(&a, p, &b, p, member, &flags, codes);
    if (rc != (flags != 0) || flags > 3) abort();
    JMB_PortMemberFlags(&a, p, &flags);
  }
  uint8_t list[30];
  int n = JMB_ListFreePorts(&a, in.U8(), list);
  if (n < 0 || n > 5) abort();
  return 0;
}
