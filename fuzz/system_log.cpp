// The event log in the board's EEPROM (a part moved from another unit, or
// one left half written): the whole 8 KiB image is the input. Start-up reads
// the header and migrates, then every entry, the boot history and the
// disk names are read back and one entry is added.
#include <cstring>
#include <string>

#include "board/main_board.h"
#include "common/config_block.h"
#include "common/system_log.h"
#include "fuzz_support.h"
#include "sim/board.h"
#include "sim/main_board_device.h"

namespace {

constexpr uint32_t kVersion = 0xD6000000u | 4000;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_Root();
  memset(pCfg->raw, 0, sizeof(pCfg->raw));
  SIM_RegisterDevices();
  DVR_OpenMainBoardDevice();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  // The part is always whole: what the input leaves out reads as erased.
  std::string image(reinterpret_cast<const char*>(data), size < kSimEepromSize ? size : kSimEepromSize);
  image.resize(kSimEepromSize, '\xFF');
  FUZZ_WriteFile(kSimEepromPath, image.data(), image.size());
  system_log_reset();
  tSysLogHeader st{};
  st.version = kVersion;
  system_log_init(kSysLogSlaveId, &st, 1600000000, 0);
  const int num = system_log_get_num();
  for (int i = 0; i < kSysLogSlots && i <= num; ++i) {
    tSysLogEntry e;
    if (system_log_get(i, &e) == 0) {
      char text[16];
      int index = 0;
      system_log_dev_name(e.value, text, &index);
    }
    system_ex_log_get(i, &e);
  }
  tSysLogBootHistory boot;
  system_log_get_boot_history(&boot);
  system_log_add(0x04000001, 1);
  system_log_stop();
  system_log_reset();
  FUZZ_EndRun();
  return 0;
}
