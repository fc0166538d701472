// Event playback on a web slot: the event walk of the local event reader on
// the slot's own fields, normal files from the event's own disk only.
#include <cstring>

#include "common/debug_print.h"
#include "common/store_log.h"
#include "store/web_reader.h"
#include "store/web_reader_internal.h"

// Bundles pointers to the slot's own fields, so the shared EV_ functions work directly on the
// slot. The initialisers are positional and must follow the member order of event_cursor. h is
// used as an index unchecked, so callers validate it first.
event_cursor WEB_EventCursor(int h) {
  web_pb_slot& w = my_web[h];
  return {&w.pre_index_fd, &w.pre_image_fd, &w.index_fd,       &w.image_fd,       &w.cur_index_fd,
          &w.cur_image_fd, &w.cur_index_pos, &my_web_pos_index_pos[h], &w.pre_index_pos, &w.normal_no,
          &w.in_pre_alarm, &w.normal_part, &pb_web_event_row[h], &my_web_event[h], true};
}

int pb_web_event_alloc(int* handle) {
  int h = pb_web_alloc();
  if (h < 0) {
    STORE_LOG("%s:%d No more resource can be allocated for web playback.\n");
    return -1;
  }
  STORE_LOG("%s:%d This is (WEB) event playback(handle = %d).\n", h);
  memset(&my_web_event[h], 0, sizeof my_web_event[h]);
  if (handle) *handle = h;
  return 0;
}

int pb_web_event_open_file(int* handle, const ent_list_row* row) {
  if (!row) return -1;
  int h = WEB_PrepareSlot("web event playback");
  if (h < 0) return -1;
  // Copied before EV_Open, since the cursor points at this copy and not at the caller's row.
  pb_web_event_row[h] = *row;
  memset(&my_web_event[h], 0, sizeof my_web_event[h]);
  my_web[h].event_row = &pb_web_event_row[h];
  COM_DBG("Web Event CH=(%d), Type=(%d), triggered at %d.\n", (int)row->channel, (int)row->event_mask,
          (int)row->event_time);
  // On failure the slot is given back and *handle is left unwritten.
  if (EV_Open(WEB_EventCursor(h)) != 0) {
    pb_web_event_close(h);
    return -1;
  }
  *handle = h;
  return 0;
}

int pb_web_event_step_file(int h, int d) {
  if (!WEB_ValidHandle(h)) return -1;
  return EV_Step(WEB_EventCursor(h), d);
}

int pb_web_event_changefile_open(int h, int d) {
  if (!WEB_ValidHandle(h)) return -1;
  if (EV_Change(WEB_EventCursor(h), d) == 0) return 0;
  // A failed change also ends the slot, so after -1 the caller must not go on using the handle.
  STORE_LOG("%s:%d No more available A/V fot (WEB event) playback.\n");
  pb_web_event_close(h);
  return -1;
}

// Only checks the handle; the slot stays in use until pb_web_event_close.
int pb_web_event_changefile_close(int h) {
  STORE_LOG("%s:%d:pb_web_event_changefile_close(%d)\n", h);
  if (h == -1) {
    STORE_LOG("%s:%d handle == -1, need not free resource.\n");
    return -1;
  }
  if (!WEB_ValidHandle(h)) {
    STORE_LOG("%s:%d Wrong handle.\n");
    return -1;
  }
  return 0;
}

// An invalid handle counts as closed and gives 0, so pb_web_event_close_all can pass each slot
// number.
int pb_web_event_close(int h) {
  if (!WEB_ValidHandle(h)) return 0;
  WEB_EndSlot(h);
  return 0;
}

int pb_web_event_close_if_current(int h, uint32_t generation) { return pb_web_close_if_current(h, generation); }

int pb_web_event_close_all() {
  for (int h = 0; h < kWebSlots; ++h) pb_web_event_close(h);
  return 0;
}
