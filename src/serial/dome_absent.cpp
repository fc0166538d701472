// Least form of the dome control until the RS-485 layer is built: the record
// is filled, nothing is sent.
#include <cstring>

#include "serial/dome.h"

int Dome_Setup_tDome_Interface(tDome_Interface* rec, int source, int cam, int func,
                               const int32_t* block, int path, int variant, uint32_t cfg_word) {
  if (!rec) return -1;
  rec->source = source;
  rec->cam = cam;
  rec->func = func;
  if (block)
    memcpy(rec->block, block, sizeof rec->block);
  else
    memset(rec->block, 0, sizeof rec->block);
  rec->path = path;
  rec->variant = variant;
  rec->cfg_word = cfg_word;
  return 0;
}

int Dome_Decipher(tDome_Interface*) { return 0; }
