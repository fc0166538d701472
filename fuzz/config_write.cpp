// A configuration write's query as a client sends it: its name=value pairs
// walked as the list writes walk them, each value decoded as a title (in a
// Chinese and a Latin menu language) and read as an alert address, the
// area groups of a motion write, and the log's masked copy.
#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "fuzz_support.h"
#include "ui/optcfg_http.h"
#include "web/rmt_config.h"
#include "web/rmt_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 65536) return 0;
  FuzzInput in(data, size);
  pCfg->raw[kCfgLanguage] = in.U8() & 1;  // 1: Chinese titles
  const std::string query = in.Rest();
  const char* q = query.c_str();  // as a handler sees it: up to a NUL

  static char name[kRmtCfgText], key[kRmtCfgText], buf[kRmtCfgText];
  int pos = 0;
  for (int i = 0; i < 4096; ++i) {
    if (getKeyName(q, &pos, name, sizeof name, key, sizeof key) == ~0ULL) break;
    const char* value = q + pos;
    snprintf(buf, sizeof buf, "%.*s", static_cast<int>(strcspn(value, "&")), value);
    RMT_NameToLabel(name);
    RMT_DecodeTitle(name, buf);
    RMT_DecodeTitle("Camera Title", buf);
    int32_t ip[4];
    RMT_ParseAlertIp(value, ip);
  }

  static OptCfgReq req;
  uint32_t mask = 0;
  const char* p = q;
  for (int groups = 0; groups < 64 && p && *p; ++groups) p = RMT_ParseAreaList(p, &req, &mask);

  static char log[2 * kRmtCfgText];
  RMT_MaskQueryForLog(q, log, sizeof log);
  return 0;
}
