// ctest-labels: sim
// ctest-unity: off
// (the board's key codes share names with the state key bits)
// USB keyboards and mice through the stand-in board's input devices, and
// the key script on the fake clock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/hid_input.h"
#include "board/hid_keys.h"
#include "common/clock.h"
#include "common/config_ops.h"
#include "hal/root_path.h"
#include "output_tap.h"
#include "sim/board.h"
#include "sim/input_devices.h"
#include "test_util.h"

namespace {

// Feeds simulated USB input devices and a timed key script into the HID layer and checks which key
// codes reach the handler. Device events are read on one thread, pass through a ring and are
// handed by a consumer to record_key, which notes key, value and time in Keys. As this happens on
// other threads, the tests poll for a state, and device tests send ESC last as a marker: once it
// arrives, everything sent before it has been handled. The script's timing is tested on the fake
// clock, so key times are exact.
struct Key {
  int key, value;
  int64_t at_ms;  // the clock when the handler ran
};

struct Keys {
  std::mutex mu;
  std::condition_variable gate_cv;
  std::vector<Key> got;
  bool gated = false;  // the first call waits until opened
  bool inside = false;

  // Returns a copy, so the caller can walk it without the lock while the handler goes on adding.
  std::vector<Key> Got() {
    std::lock_guard<std::mutex> lk(mu);
    return got;
  }
  size_t Size() { return Got().size(); }
  bool Has(int key, int value = 1) {
    for (const Key& k : Got())
      if (k.key == key && k.value == value) return true;
    return false;
  }
  void Open() {
    std::lock_guard<std::mutex> lk(mu);
    gated = false;
    gate_cv.notify_all();
  }
};

int record_key(void* arg, int key, int value) {
  auto* k = static_cast<Keys*>(arg);
  std::unique_lock<std::mutex> lk(k->mu);
  k->got.push_back({key, value, CLK_MonoMs()});
  k->inside = true;
  // Waiting gives up the lock, so a test can read got and inside while the handler stands still
  // here, and Open can get in to let it go on.
  k->gate_cv.wait(lk, [k] { return !k->gated; });
  k->inside = false;
  return 0;
}

int count_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

class hid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    for (tHidDevice& d : devs_) {
      d.handler = record_key;
      d.arg = &keys_;
    }
  }
  void TearDown() override {
    // The threads must stop here, while keys_ and devs_ still exist, as the handler writes to
    // them. The result is the number of devices given to HID_Create.
    EXPECT_EQ(HID_Destroy(), 4);
    // Puts the operations table back, since the mouse test replaces DVR_IsGuiMode in it.
    CFG_ResetUiOps();
  }
  void Start() { ASSERT_EQ(HID_Create(4, devs_), 0); }
  void PlugKeyboard() {
    ASSERT_EQ(SIM_InputPlug("kbd"), 0);
    // The HID thread notices the plug in its own time; a key sent before the device is open could
    // be missed.
    ASSERT_TRUE(testutil::WaitUntil([] { return SIM_InputOpens(0) == 1; }));
  }
  // Presses ESC and waits for it: every key sent before has been handled.
  std::vector<int> PressesUpToMarker() {
    SIM_InputKey(KEY_ESC, 1);
    EXPECT_TRUE(testutil::WaitUntil([&] { return keys_.Has(kKeyEsc); }));
    std::vector<int> presses;
    for (const Key& k : keys_.Got())
      if (k.value == 1 && k.key != kKeyEsc && k.key != kKeyShift) presses.push_back(k.key);
    std::lock_guard<std::mutex> lk(keys_.mu);
    // Emptied for the next call, or the old ESC would satisfy its wait at once.
    keys_.got.clear();
    return presses;
  }

  testutil::TempRoot root_;
  OutputTap tap_;
  Keys keys_;
  tHidDevice devs_[4];
};

TEST_F(hid, LocksAndShiftSelectTheColumn) {
  Start();
  PlugKeyboard();
  // Shift and CAPS LOCK together still give a capital; they do not cancel out. On the keypad CAPS
  // LOCK gives the digit, even with NUM LOCK on; NUM LOCK alone gives the arrow, and with neither
  // the key gives nothing.
  struct Case {
    const char* name;
    bool caps, num, shift;
    int code;
    std::vector<int> want;
  } cases[] = {
      {"plain a", false, false, false, KEY_A, {'a'}},
      {"shift 1", false, false, true, KEY_1, {'!'}},
      {"shift and caps a", true, false, true, KEY_A, {'A'}},
      {"caps a", true, false, false, KEY_A, {'A'}},
      {"num a", false, true, false, KEY_A, {'a'}},
      {"num keypad 8", false, true, false, KEY_KP8, {kKeyUp}},
      {"caps keypad 8", true, false, false, KEY_KP8, {'8'}},
      {"keypad 8", false, false, false, KEY_KP8, {}},
      {"caps and num keypad 8", true, true, false, KEY_KP8, {'8'}},
      {"caps lock key", false, false, false, KEY_CAPSLOCK, {kKeyCapsLock}},
      {"shift F1", false, false, true, KEY_F1, {kKeyDome}},
  };
  for (const Case& c : cases) {
    SIM_InputLockLed(LED_CAPSL, c.caps);
    SIM_InputLockLed(LED_NUML, c.num);
    if (c.shift) SIM_InputKey(KEY_LEFTSHIFT, 1);
    SIM_InputKey(c.code, -1);
    if (c.shift) SIM_InputKey(KEY_LEFTSHIFT, 0);
    EXPECT_EQ(PressesUpToMarker(), c.want) << c.name;
  }
  SIM_InputType("Hi!");
  EXPECT_EQ(PressesUpToMarker(), (std::vector<int>{'H', 'i', '!'}));
}

// A keyboard plugged in with CAPS LOCK on: the lock is read at open, and
// the repeat is set to 500 ms and 100 ms.
TEST_F(hid, OpenReadsTheLocksAndSetsTheRepeat) {
  ASSERT_EQ(SIM_InputPlug("kbd"), 0);
  // Set before Start, while nobody reads the device, so a capital B proves that the state was
  // asked for at open and not learnt from an event.
  ASSERT_EQ(SIM_InputLockLed(LED_CAPSL, true), 0);
  Start();
  ASSERT_TRUE(testutil::WaitUntil([] { return SIM_InputOpens(0) == 1; }));
  SIM_InputKey(KEY_B, -1);
  EXPECT_EQ(PressesUpToMarker(), std::vector<int>{'B'});
  unsigned rep[2] = {};
  ASSERT_TRUE(SIM_InputRepeat(0, rep));
  EXPECT_EQ(rep[0], 500u);
  EXPECT_EQ(rep[1], 100u);
  EXPECT_TRUE(tap_.WaitFor("[event0] connects at [1.1]"));
}

TEST_F(hid, RingHoldsFifteenKeys) {
  keys_.gated = true;
  Start();
  PlugKeyboard();
  SIM_InputKey(KEY_Z, 1);  // taken by the consumer, which then stops in the handler
  // Z must be out of the ring before the ring is filled, or it would take one of the fifteen
  // places. The inside flag makes sure of that.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    std::lock_guard<std::mutex> lk(keys_.mu);
    return keys_.inside;
  }));
  // Sixteen keys for fifteen places: the last one, H, is dropped.
  const int codes[16] = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I,
                         KEY_O, KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H};
  const uint32_t reads = devs_[0].read_count;
  for (int code : codes) SIM_InputKey(code, 1);
  ASSERT_TRUE(tap_.WaitFor("ring buffer full\n"));
  ASSERT_TRUE(testutil::WaitUntil([&] { return devs_[0].read_count > reads; }));
  keys_.Open();
  // Z and the fifteen queued keys. Without this wait the ESC marker could meet a full ring and be
  // dropped itself.
  ASSERT_TRUE(testutil::WaitUntil([&] { return keys_.Size() == 16; }));  // drained before the marker
  std::vector<int> presses = PressesUpToMarker();
  EXPECT_EQ(presses, (std::vector<int>{'z', 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', 'a', 's', 'd', 'f', 'g'}));
  EXPECT_EQ(tap_.Count("ring buffer full\n"), 1);
}

TEST_F(hid, ReadOfNoWholeEventIsDumpedAndIgnored) {
  Start();
  PlugKeyboard();
  struct input_event ev[2] = {};
  ev[0].type = EV_KEY;
  ev[0].code = KEY_A;
  ev[0].value = 1;
  const uint32_t reads = devs_[0].read_count;
  // One byte more than a whole event, so the length is no multiple of the event size. The complete
  // first event, a press of A, is thrown away with it.
  SIM_InputRaw(0, ev, sizeof(ev[0]) + 1);
  // Waits for this read to end, so the marker's bytes cannot join the odd ones in one read.
  ASSERT_TRUE(testutil::WaitUntil([&] { return devs_[0].read_count > reads; }));
  EXPECT_EQ(PressesUpToMarker(), std::vector<int>{});
  char title[64];
  snprintf(title, sizeof(title), "] %d bytes (%d expected)", static_cast<int>(sizeof(ev[0]) + 1),
           static_cast<int>(sizeof(ev[0])));
  EXPECT_EQ(tap_.Count(title), 1);
}

TEST_F(hid, UnplugClosesAndPlugReopens) {
  Start();
  PlugKeyboard();
  ASSERT_EQ(SIM_InputUnplug("kbd"), 0);
  ASSERT_TRUE(testutil::WaitUntil([] { return SIM_InputOpens(0) == 0; }));
  EXPECT_TRUE(tap_.WaitFor("close(/dev/input/event0["));
  PlugKeyboard();
  SIM_InputType("x");
  EXPECT_EQ(PressesUpToMarker(), std::vector<int>{'x'});
}

// The console plugs a touch panel: the scan takes it for one.
TEST_F(hid, ConsolePlugsTheTouchPanel) {
  Start();
  // The rows build on each other: the first plugs the panel in, the second finds it there, and the
  // last fails because a touch panel is no keyboard.
  struct Case {
    const char* line;
    int rc;
    const char* reply;
  } cases[] = {
      {"key plug touch", 0, "event0"},
      {"key plug touch", -1, "ERR already plugged"},
      {"key plug mouse", -1, "ERR usage: "},
      {"key lockled caps on", -1, "ERR no keyboard"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reply;
    EXPECT_EQ(SIM_Execute(c.line, &reply), c.rc) << c.line;
    ASSERT_FALSE(reply.empty()) << c.line;
    EXPECT_EQ(reply[0].rfind(c.reply, 0), 0u) << c.line << ": " << reply[0];
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return devs_[0].type == kHidTypeTouch; }));
  std::vector<std::string> reply;
  EXPECT_EQ(SIM_Execute("key unplug touch", &reply), 0);
  EXPECT_TRUE(testutil::WaitUntil([] { return SIM_InputOpens(0) == 0; }));
}

// Atomic because the test changes it while HID threads ask for it through front_end_owns.
std::atomic<bool> g_front_end{false};
int front_end_owns(int mon, int mode) { return mon == -1 && mode == 3 && g_front_end; }

// Pointing devices are the front end's while it owns the monitor;
// keyboards stay the recorder's.
TEST_F(hid, MouseIsNotReadWhileTheFrontEndOwnsTheMonitor) {
  g_front_end = true;
  CFG_UiOps()->DVR_IsGuiMode = front_end_owns;
  Start();
  PlugKeyboard();
  ASSERT_EQ(SIM_InputPlug("mouse"), 1);
  // The type is set once the open is done.
  ASSERT_TRUE(testutil::WaitUntil([&] { return devs_[1].type == kHidTypeMouse; }));
  EXPECT_EQ(devs_[0].type, kHidTypeEvent);

  const uint32_t mouse_reads = devs_[1].read_count;
  SIM_MouseMove(3, 4, 0);
  SIM_InputType("k");  // read after the mouse's bytes were there
  EXPECT_EQ(PressesUpToMarker(), std::vector<int>{'k'});
  EXPECT_EQ(devs_[1].read_count, mouse_reads);
  g_front_end = false;
  EXPECT_TRUE(testutil::WaitUntil([&] { return devs_[1].read_count > mouse_reads; }));

  // Nodes are asked of the board, never made under the root.
  const std::vector<std::string> journal = SIM_JournalLines();
  for (const char* node : {"mknod /dev/input/event0 020664 13:64", "mknod /dev/input/event1 020664 13:65",
                           "mknod /dev/input/mouse0 020664 13:32"}) {
    EXPECT_NE(std::find_if(journal.begin(), journal.end(),
                           [&](const std::string& l) { return l.find(node) != std::string::npos; }),
              journal.end())
        << node;
  }
  struct stat st;
  EXPECT_NE(ROOT_Stat("/dev/input/event0", &st), 0);
  EXPECT_NE(ROOT_Stat("/dev/input/mouse0", &st), 0);
}

TEST(hidscan, TypesNodesAndEventNumbers) {
  testutil::TempRoot root;
  const char text[] =
      "I: Bus=0003 Vendor=04d9 Product=1600 Version=0110\n"
      "N: Name=\"USB Keyboard\"\nP: Phys=usb-1.1\nH: Handlers=kbd event0 \n\n"
      "I: Bus=0003 Vendor=04d9 Product=1601 Version=0110\n"
      "N: Name=\"USB Optical Mouse\"\nP: Phys=usb-1.2\nH: Handlers=mouse0 event1 \n\n"
      "I: Bus=0003 Vendor=0eef Product=0001 Version=0110\n"
      "N: Name=\"eGalax TOUCH\"\nP: Phys=usb-1.3\nH: Handlers=ts2 mouse1 event3 \n\n"
      "I: Bus=0019 Vendor=0000 Product=0000 Version=0000\n"
      "N: Name=\"gpio-keys\"\nP: Phys=\nH: Handlers=rfkill \n\n";
  ASSERT_TRUE(testutil::WriteFile(root / "proc/bus/input/devices", text));
  tHidInputList list{};
  // Remembers where the journal stands, so that lines from before the scan stay out of the counts
  // below.
  const size_t from = SIM_JournalLines().size();
  ASSERT_EQ(HID_ScanInputDevices(&list), 4);
  // A mouse node is preferred to the event node, and a ts node to both, while event_no still comes
  // from the eventN handler. A device without one gets -1 and falls back to event0. Minor numbers
  // start at 64 for event, 32 for mouse and 128 for ts, so ts2 has 130.
  struct Want {
    const char* node;
    int type, event_no;
    const char* mknod;
  } want[] = {{"/dev/input/event0", kHidTypeEvent, 0, "mknod /dev/input/event0 020664 13:64"},
              {"/dev/input/mouse0", kHidTypeMouse, 1, "mknod /dev/input/mouse0 020664 13:32"},
              {"/dev/input/ts2", kHidTypeTouch, 3, "mknod /dev/input/ts2 020664 13:130"},
              {"/dev/input/event0", kHidTypeEvent, -1, "mknod /dev/input/event0 020664 13:64"}};
  std::vector<std::string> journal = SIM_JournalLines();
  journal.erase(journal.begin(), journal.begin() + static_cast<long>(from));
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(list.entry[i].node, want[i].node) << i;
    EXPECT_EQ(list.entry[i].type, want[i].type) << i;
    EXPECT_EQ(list.entry[i].event_no, want[i].event_no) << i;
    // Entries 0 and 3 share event0, yet its node is asked for once.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [&](const std::string& l) { return l.find(want[i].mknod) != std::string::npos; }),
              1)
        << want[i].mknod;
  }
  EXPECT_STREQ(list.entry[1].name, "\"USB Optical Mouse\"");
}

// The script on the fake clock: delays, RELEASE, comments, the rewind, and
// a destroy in the middle of a wait.
TEST(hidscript, DelaysKeysAndRewinds) {
  testutil::TempRoot root;
  OutputTap tap;
  CLK_FakeEnable({1700000000, 0});
  ASSERT_TRUE(testutil::WriteFile(root / "tmp/keys.txt",
                                  "# comment, with a comma\n/ also, a comment\nno comma here\n"
                                  "500,ENTER\n0,RELEASE\n10,x\n"));
  Keys keys;
  tHidDevice devs[2];
  devs[0].handler = record_key;
  devs[0].arg = &keys;
  const int threads = count_threads();
  ASSERT_EQ(HID_Create(2, devs), 0);
  // In place: the device thread's pause and the queue's wait.
  auto waiting = [](int n) { return testutil::WaitUntil([n] { return CLK_FakeWaiters() == n; }); };
  ASSERT_TRUE(waiting(2));

  const int64_t t0 = CLK_MonoMs();
  HID_SetSimKeyFile("/tmp/keys.txt");
  ASSERT_TRUE(tap.WaitFor("Wait [0.500000] sec\n"));
  ASSERT_TRUE(waiting(3));
  EXPECT_EQ(keys.Size(), 0u);
  // Ends the wait for ENTER. RELEASE has delay 0 and follows at the same moment, hence two keys.
  CLK_FakeAdvance(500'000'000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return keys.Size() == 2; }));
  ASSERT_TRUE(tap.WaitFor("Wait [0.010000] sec\n"));
  ASSERT_TRUE(waiting(3));
  CLK_FakeAdvance(10'000'000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return keys.Size() == 3; }));
  // The end of the file: a second's pause, then the script again.
  ASSERT_TRUE(waiting(3));
  CLK_FakeAdvance(1'000'000'000);
  ASSERT_TRUE(tap.WaitFor("Wait [0.500000] sec\n", 2));
  ASSERT_TRUE(waiting(3));
  CLK_FakeAdvance(500'000'000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return keys.Size() >= 5; }));

  const std::vector<Key> got = keys.Got();
  struct Want {
    // Times count from t0: 500, then 10 more for x, a pause of 1000 at the end of the file and 500
    // again make 2010.
    int key, value;
    int64_t at;
  } want[] = {{kKeyEnter, 1, 500}, {kKeyRelease, 0, 500}, {'x', 1, 510}, {kKeyEnter, 1, 2010}, {kKeyRelease, 0, 2010}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
    EXPECT_EQ(got[i].at_ms - t0, want[i].at) << i;
  }
  EXPECT_EQ(tap.Count("Discard [no comma here]"), 2);

  // Stopped in the middle of the wait for x: every thread ends.
  ASSERT_TRUE(tap.WaitFor("Wait [0.010000] sec\n", 2));
  // The clock stands still here, so the threads can end only if the destroy wakes them from their
  // waits.
  EXPECT_EQ(HID_Destroy(), 2);
  EXPECT_EQ(count_threads(), threads);
  // Time passing afterwards must not bring out the pending x.
  CLK_FakeAdvance(60'000'000'000);
  EXPECT_EQ(keys.Size(), 5u);
  for (const char* line : {"HID_Thread() join success!", "HID_KeyQueueThread() join success!",
                           "HID_SimKeyThread() join success!"})
    EXPECT_EQ(tap.Count(line), 1) << line;
  CLK_FakeDisable();
}

// Lines of a script, key by key: a delay past what a wait can reach is cut
// to the longest one, so the deadline never wraps.
TEST(hidscript, LinesGiveDelayAndKey) {
  // The key is what follows the last comma, so 7,a,b gives b. A negative delay is passed on as it
  // is, and 2147483648, one more than a 32-bit int holds, is cut just like the twenty-digit
  // number.
  char text[] =
      "# a, comment\nno comma\n500,ENTER\n-30,x\n99999999999999999999,UP\n7,a,b\n2147483648,DOWN\n,\n";
  FILE* f = fmemopen(text, strlen(text), "r");
  ASSERT_NE(f, nullptr);
  struct Want {
    long delay;
    int key;
  } want[] = {{500, kKeyEnter}, {-30, 'x'}, {kHidScriptMaxDelayMs, kKeyUp}, {7, 'b'}, {kHidScriptMaxDelayMs, kKeyDown}};
  for (const Want& w : want) {
    long delay = 0;
    uint8_t key = 0;
    ASSERT_EQ(HID_ScriptNextKey(f, &delay, &key), 1) << w.delay;
    EXPECT_EQ(delay, w.delay);
    EXPECT_EQ(key, w.key) << w.delay;
  }
  long delay = 0;
  uint8_t key = 0;
  // The line left over is a lone comma. It holds no key, so it is skipped and the end of the text
  // gives 0.
  EXPECT_EQ(HID_ScriptNextKey(f, &delay, &key), 0);
  fclose(f);
}

}  // namespace
