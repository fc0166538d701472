// Scripted key presses for automatic tests: lines "<delay ms>,<key>", where
// the key is a name of the key table or a character. The file repeats.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/hid_internal.h"
#include "board/hid_keys.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/root_path.h"

namespace {

constexpr int64_t kRewindPauseMs = 1000;

uint8_t key_of(const char* name) {
  for (int i = 0; i < kHidKeyNameCount; ++i) {
    const size_t len = strlen(kHidKeyNames[i].name);
    if (strncmp(name, kHidKeyNames[i].name, len) == 0) return kHidKeyNames[i].code;
  }
  return static_cast<uint8_t>(name[0]);
}

// Waits ms on the script's condition (mutex held); false when the wait was
// cut short by a new path or the module stopping.
bool pause_locked(HidState& s, int64_t ms) {
  const uint32_t changes = s.script_changes;
  const struct timespec until = CLK_Deadline(CLOCK_MONOTONIC, ms);
  while (s.running && s.script_changes == changes) {
    if (CLK_CondTimedWait(&s.script_cv, &s.script_mu, &until, CLOCK_MONOTONIC) == ETIMEDOUT) return true;
  }
  return false;
}

FILE* open_script(const char* path) {
  FILE* f = ROOT_Fopen(path, "r");
  if (f)
    COM_DBG("Use [%s] as sim key input file\n", path);
  else
    COM_DBG("fopen(%s) fail : %s\n", path, strerror(errno));
  return f;
}

// Plays one line's key: the file's end pauses and starts again, a wait cut
// short presses nothing. Called and returns with the mutex held.
void play_one_locked(HidState& s, FILE* f) {
  long delay = 0;
  uint8_t key = 0;
  if (!HID_ScriptNextKey(f, &delay, &key)) {
    rewind(f);
    pause_locked(s, kRewindPauseMs);
    return;
  }
  if (delay > 0) {
    COM_DBG("Wait [%ld.%06ld] sec\n", delay / 1000, (delay % 1000) * 1000);
    if (!pause_locked(s, delay)) return;  // a new script or the end: this key is not pressed
  }
  tHidDevice* first = s.count > 0 ? &s.devices[0] : nullptr;
  if (first && first->handler) {
    // Not under the mutex: the handler may set another script.
    pthread_mutex_unlock(&s.script_mu);
    if (key == kKeyRelease)
      first->handler(first->arg, kKeyRelease, 0);
    else
      first->handler(first->arg, key, 1);
    pthread_mutex_lock(&s.script_mu);
  }
}

}  // namespace

int HID_ScriptNextKey(FILE* f, long* delay_ms, uint8_t* key) {
  char line[256];
  for (;;) {
    if (!fgets(line, sizeof(line), f)) return 0;
    line[strcspn(line, "\r\n")] = '\0';
    if (line[0] == '#' || line[0] == '/') continue;
    const char* comma = strrchr(line, ',');
    if (!comma || comma[1] == '\0') {
      COM_DBG("Discard [%s]\n", line);
      continue;
    }
    const char* name = comma + 1;
    *key = key_of(name);
    COM_DBG("[%s][%.*s] -> [0x%X]\n", line, static_cast<int>(strlen(name)), name, *key);
    *delay_ms = std::min(strtol(line, nullptr, 10), kHidScriptMaxDelayMs);
    return 1;
  }
}

void HID_SetSimKeyFile(const char* path) {
  HidState& s = HID_State();
  pthread_mutex_lock(&s.script_mu);
  snprintf(s.script_path, sizeof(s.script_path), "%s", path ? path : "");
  ++s.script_changes;
  pthread_cond_broadcast(&s.script_cv);
  COM_DBG("set sim key file to [%s]\n", s.script_path);
  pthread_mutex_unlock(&s.script_mu);
}

void HID_SimKeyThread() {
  HidState& s = HID_State();
  FILE* f = nullptr;
  char opened[sizeof(s.script_path)] = {};
  uint32_t seen = 0;
  pthread_mutex_lock(&s.script_mu);
  while (s.running) {
    if (!f) {
      while (s.running && s.script_changes == seen) pthread_cond_wait(&s.script_cv, &s.script_mu);
      seen = s.script_changes;
      if (!s.running || !s.script_path[0]) continue;
      f = open_script(s.script_path);
      snprintf(opened, sizeof(opened), "%s", s.script_path);
      continue;
    }
    if (strcmp(opened, s.script_path) != 0) {
      fclose(f);
      f = nullptr;
      seen = s.script_changes;
      if (!s.script_path[0]) {
        COM_DBG("Sim Key stop!\n");
        continue;
      }
      f = open_script(s.script_path);
      snprintf(opened, sizeof(opened), "%s", s.script_path);
      continue;
    }
    seen = s.script_changes;
    play_one_locked(s, f);
  }
  pthread_mutex_unlock(&s.script_mu);
  if (f) fclose(f);
}
