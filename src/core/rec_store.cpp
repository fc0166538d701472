/*
 * Fills a table of function pointers with the store's own routines and hands out its address, so a
 * replaced entry takes effect on the caller's next call through it.
 */
#include "core/rec_store.h"

#include "store/event_writer.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/purge.h"
#include "store/record_writer.h"
#include "store/storage_change.h"

namespace {

// Entries are matched by position, so their order must follow tRecStoreOps.
constexpr tRecStoreOps kStoreOps = {
    record_open_file,       record_write_ring_frame, record_close_normal_file,
    record_pre_alarm_open,  record_pre_alarm_write, record_pre_alarm_close,
    record_pre_alarm_update_db, get_cur_mp,        rm_dev_from_mt,
    get_hd_quantity,        purge_suspend,         purge_resume,
    record_scan_suspend,    record_scan_resume,    playback_rebuild_file_list,
    record_flush,           record_has_room,
};
tRecStoreOps g_ops = kStoreOps;

}  // namespace

tRecStoreOps* REC_Store() { return &g_ops; }
void REC_ResetStore() { g_ops = kStoreOps; }
