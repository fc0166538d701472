// Least form of the on-screen keyboard until it lands: an empty edit line
// that takes nothing.
#include "ui/virt_kb.h"

#include <cstring>

int gen_virtkb(StateDesc*, int) { return 0; }
int set_virtkb_text(const char*, const char*, int, int) { return 0; }
int set_virtkb_passwd_mask(int) { return 0; }
int get_virtkb_text(char* buf, size_t size) {
  if (buf != nullptr && size > 0) memset(buf, 0, size);
  return 0;
}
int draw_virtkb(int, int, int) { return 0; }
int virtkb_action(int, int, int) { return 0; }
int virtkb_backspace() { return -1; }
int virtkb_delete() { return -1; }
int virtkb_home() { return -1; }
int virtkb_end() { return -1; }
int virtkb_clear() { return 0; }
int virtkb_insert(int, int) { return -1; }
int virtkb_is_valid_char(int) { return -1; }
int virtkb_pick(int, StateDesc*) { return 0; }
