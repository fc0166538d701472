// Least forms of the record writers, the overwrite pass and the mount table
// until their modules are linked in; weak, so theirs win. They keep the
// record road quiet: nothing opens, nothing is written.
#include <cerrno>

#include "store/event_writer.h"
#include "store/mount_table.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "store/storage_change.h"

__attribute__((weak)) int record_open_file() { return -ENODEV; }
__attribute__((weak)) int record_write_frame(sram_struct*, const uint8_t*, const uint8_t*, int) {
  return -ENODEV;
}
__attribute__((weak)) int record_close_normal_file() { return 0; }
__attribute__((weak)) int record_scan_suspend() { return 0; }
__attribute__((weak)) int record_scan_resume() { return 0; }
__attribute__((weak)) int get_cur_mp(char* buf) {
  buf[0] = 0;
  return -1;
}
__attribute__((weak)) int record_pre_alarm_open(uint32_t, uint32_t, uint32_t, int, int) {
  return -ENODEV;
}
__attribute__((weak)) int record_pre_alarm_write(sram_struct*, const uint8_t*, const uint8_t*, int,
                                                 int) {
  return -ENODEV;
}
__attribute__((weak)) int record_pre_alarm_close(uint32_t) { return 0; }
__attribute__((weak)) int record_pre_alarm_update_db(uint32_t, uint32_t) { return 0; }
__attribute__((weak)) int purge_suspend() { return 0; }
__attribute__((weak)) int purge_resume() { return 0; }
__attribute__((weak)) int rm_dev_from_mt(const char*) { return -1; }
__attribute__((weak)) int get_hd_quantity() { return 0; }
