// The kernel's list of input devices ("/proc/bus/input/devices"): one block
// per device, "I: Bus=" first, then "N: Name=", "P: Phys=", "H: Handlers="
// among other lines.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "board/hid_input.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kInputList = "/proc/bus/input/devices";
constexpr int kInputMajor = 13;
constexpr uint32_t kMaxFailures = 64;

// The rest of the line at p, at most cap - 1 characters.
void copy_line(const char* p, const char* end, char* out, size_t cap) {
  // Needs cap of at least 1, because the terminator is written even when nothing is copied. Longer
  // text is cut without notice.
  size_t n = 0;
  while (p + n < end && p[n] != '\n' && n + 1 < cap) ++n;
  memcpy(out, p, n);
  out[n] = '\0';
}

// The number written right after word in text, or fallback.
int number_after(const char* text, const char* word, int fallback) {
  // Looks at the first occurrence of word only: "mouse0 event12" with "event" gives 12. The digit
  // test keeps strtol from accepting a sign or blanks, and a number above 255 falls back as well.
  const char* p = strstr(text, word);
  if (!p) return fallback;
  p += strlen(word);
  if (*p < '0' || *p > '9') return fallback;
  long n = strtol(p, nullptr, 10);
  return n > 255 ? fallback : static_cast<int>(n);
}

// Bounded search, needed because a block is a slice of the whole text with no terminator of its
// own; strstr would run on into the next device's lines.
const char* find_in(const char* from, const char* end, const char* word) {
  const size_t len = strlen(word);
  for (const char* p = from; p + len <= end; ++p)
    if (memcmp(p, word, len) == 0) return p;
  return nullptr;
}

// Fills one entry from the block [begin, end). The handler names decide the type, and type and
// number together decide the node name and its minor.
void parse_block(const char* begin, const char* end, tHidInputEntry* e, int* minor) {
  memset(e, 0, sizeof(*e));
  if (const char* n = find_in(begin, end, "N: Name=")) copy_line(n + 8, end, e->name, sizeof(e->name));
  char handlers[81] = {};
  const char* phys = find_in(begin, end, "P: Phys=");
  if (const char* h = find_in(phys ? phys : begin, end, "H: Handlers="))
    copy_line(h + 12, end, handlers, sizeof(handlers));
  const char* kind;
  int n;
  // A touch panel needs both the "ts" handler and "TOUCH" in its name. It is tested first, so it
  // wins over a mouse handler on the same device. Handler "ts1" gives /dev/input/ts1 and minor
  // 129.
  if (strstr(handlers, "ts") && strstr(e->name, "TOUCH")) {
    kind = "ts";
    n = number_after(handlers, "ts", 0);
    e->type = kHidTypeTouch;
    *minor = 128 + n;
  } else if (strstr(handlers, "mouse")) {
    kind = "mouse";
    n = number_after(handlers, "mouse", 0);
    e->type = kHidTypeMouse;
    *minor = 32 + n;
  } else {
    if (!strstr(handlers, "event")) COM_DBG("Unknow type! [%s]\n", handlers);
    kind = "event";
    n = strstr(handlers, "event") ? number_after(handlers, "event", 0) : 0;
    e->type = kHidTypeEvent;
    *minor = 64 + n;
  }
  snprintf(e->node, sizeof(e->node), "/dev/input/%s%d", kind, n);
  // Kept apart from the node number: "mouse1 event3" yields node /dev/input/mouse1 with event_no
  // 3. -1 means no event handler was listed.
  e->event_no = number_after(handlers, "event", -1);
}

// Nodes made this run: the scan repeats every few seconds, the journal
// needs each request once.
std::mutex g_nodes_mu;
std::set<std::string> g_nodes;

}  // namespace

int HID_MakeInputNode(const char* path, int minor) {
  const std::string key = ROOT_Path(path) + ":" + std::to_string(minor);
  {
    std::lock_guard<std::mutex> lk(g_nodes_mu);
    if (g_nodes.count(key)) return 0;
  }
  if (COM_MakeNode(path, S_IFCHR | 0664, makedev(kInputMajor, minor)) != 0) return -1;
  std::lock_guard<std::mutex> lk(g_nodes_mu);
  // Recorded only after success, so a node that failed is requested again on the next scan.
  g_nodes.insert(key);
  return 0;
}

int HID_ParseInputDevices(const char* text, tHidInputList* list) {
  if (!text || !list) return 0;
  const char* end = text + strlen(text);
  int count = 0;
  const char* p = find_in(text, end, "I: Bus=");
  while (p && count < kHidMaxInputs) {
    // The search starts 7 characters on, past this block's own "I: Bus=", and the next marker or
    // the end of the text closes the block.
    const char* next = find_in(p + 7, end, "I: Bus=");
    const char* stop = next ? next : end;
    int minor = 0;
    parse_block(p, stop, &list->entry[count], &minor);
    ++count;
    p = next;
  }
  return count;
}

int HID_ScanInputDevices(tHidInputList* list) {
  if (!list) return 0;
  // Failures add up over the life of the list and a good scan does not reset them; after 64 the
  // file is no longer opened.
  if (list->failures >= kMaxFailures) return 0;
  char text[4096];
  FILE* f = ROOT_Fopen(kInputList, "r");
  if (!f) {
    ++list->failures;
    return 0;
  }
  // One byte is held back for the terminator the parser relies on, so at most 4095 bytes of the
  // list are seen.
  const size_t n = fread(text, 1, sizeof(text) - 1, f);
  const bool failed = ferror(f);
  fclose(f);
  if (failed) {  // an empty list is no failure: nothing is plugged in
    ++list->failures;
    return 0;
  }
  text[n] = '\0';
  const int count = HID_ParseInputDevices(text, list);
  for (int i = 0; i < count; ++i) {
    const tHidInputEntry& e = list->entry[i];
    const char* digits = e.node + strcspn(e.node, "0123456789");
    const int num = atoi(digits);
    // The parser's minor is not kept in the entry, so it is worked out again from type and node
    // name: /dev/input/mouse2 gives 32 + 2 = 34. These bases must match those in parse_block.
    const int base = e.type == kHidTypeTouch ? 128 : e.type == kHidTypeMouse ? 32 : 64;
    HID_MakeInputNode(e.node, base + num);
  }
  return count;
}
