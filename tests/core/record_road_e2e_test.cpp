// ctest-labels: core
// The record road on the stand-in board, in process: free-running encoders
// into the record ring, both record threads, the store on the board's disk,
// and the recordings read back through their index records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "core/dram_map.h"
#include "core/rec_files.h"
#include "core/rec_thread.h"
#include "core/startup_road.h"
#include "core/startup.h"
#include "sim/board_prepare.h"
#include "core/ring_slot.h"
#include "common/state/state_desc.h"
#include "sim/ah8xx_engine.h"
#include "sim/board.h"
#include "sim/dsp_board_engine.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct RoadUnit {
  const char* name;
  const char* settings;
  int dsp_boards, ah_chips;
};

const RoadUnit kRoadUnits[] = {
    {"DspBoard", "dsp.boards = 1\nah8xx.chips = 0\n", 1, 0},
    {"FourAh8xxChips", "dsp.boards = 0\nah8xx.chips = 4\n", 0, 4},
};

void PrintTo(const RoadUnit& u, std::ostream* os) { *os << u.name; }

// One video part as stored, with its frame's serial, time and event bits.
struct Part {
  uint32_t serial, time, event_bits;
  bool key;
  std::string video;
};

// The number in a name like "DIR12" or "IDX7.idx", for ordering files.
long NumberIn(const std::string& name) {
  std::smatch m;
  return std::regex_search(name, m, std::regex("[0-9]+")) ? std::stol(m.str()) : -1;
}

// Every video part of the index files of a tree ("INDEX" normal, "PRE_INDEX"
// event) under root, per channel, in file and record order.
std::map<uint32_t, std::vector<Part>> ReadParts(const fs::path& root, const std::string& tree,
                                                std::vector<std::string>* faults) {
  std::vector<fs::path> idx;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".idx" &&
        it->path().filename().string().rfind("IDX", 0) == 0 &&
        it->path().parent_path().parent_path().filename() == tree)
      idx.push_back(it->path());
  std::sort(idx.begin(), idx.end(), [](const fs::path& a, const fs::path& b) {
    auto key = [](const fs::path& p) {
      return std::make_pair(NumberIn(p.parent_path().filename().string()), NumberIn(p.filename().string()));
    };
    return key(a) < key(b);
  });
  std::map<uint32_t, std::vector<Part>> out;
  for (const fs::path& p : idx) {
    const std::string img_tree = tree == "INDEX" ? "IMAGE" : "PRE_IMAGE";
    const fs::path img = p.parent_path().parent_path().parent_path() / img_tree / p.parent_path().filename() /
                         ("IMG" + p.stem().string().substr(3) + ".dvr");
    const std::string records = testutil::ReadFile(p), image = testutil::ReadFile(img);
    if (records.size() % sizeof(record_index) != 0) faults->push_back(p.string() + ": partial record");
    for (size_t off = 0; off + sizeof(record_index) <= records.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, records.data() + off, sizeof r);
      if (r.video_size == 0) continue;
      if (uint64_t(r.image_offset) + r.video_size > image.size()) {
        faults->push_back(p.string() + ": record past its image");
        continue;
      }
      out[STORE_ChannelOfWord(r.channel_word)].push_back(
          {r.live_serial, r.rec_time, r.event_bits, r.frame_type == 1, image.substr(r.image_offset, r.video_size)});
    }
  }
  return out;
}

// Frames ffprobe reads from an H.264 stream, or its complaint.
std::string ProbeFrames(const std::string& stream, const std::string& dir, uint32_t ch) {
  const std::string path = dir + "/ch" + std::to_string(ch) + ".h264";
  testutil::WriteFile(path, stream);
  auto r = testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", "-f", "h264", path});
  return r.err.empty() ? r.out : "error: " + r.err;
}

// Frames written and dropped by each encoder unit of the stand-in.
struct UnitCount {
  uint64_t video, dropped;
};
std::vector<UnitCount> EncoderCounts(const RoadUnit& u) {
  std::vector<std::string> lines = u.dsp_boards > 0 ? SIM_DspEngineCounters(0) : SIM_AhEngineCounters();
  std::vector<UnitCount> out;
  std::regex re("video ([0-9]+) audio [0-9]+ dropped ([0-9]+)");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, re)) out.push_back({std::stoull(m[1].str()), std::stoull(m[2].str())});
  }
  return out;
}

void HoldEncoders(const RoadUnit& u, bool on) {
  for (int b = 0; b < u.dsp_boards; ++b) SIM_DspEngineHold(b, on);
  for (int n = 0; n < u.ah_chips; ++n) SIM_AhEngineHold(n, on);
}

bool RoadRingConsumed() {
  const StateDesc* sd = DVR_GetStateDesc();
  for (int i = 0; i < sd->rec_hdr_cnt; ++i)
    if (SLOT_GetSema(&sd->rec_hdr_base[i]) & kSemaFilled) return false;
  return true;
}

// The record road up on the stand-in board of a temp root.
class Road {
 protected:
  void BringUp(const RoadUnit& u) {
    unit_ = u;
    const std::string settings = root_.path() + "/board/settings";
    // Small pictures and free run: the rec_time of a minute passes in seconds.
    testutil::WriteFile(settings, testutil::ReadFile(settings) + u.settings +
                                      "enc.pace = free\nenc.size = 176x120\nboard.channels = 16\n");
    SIM_PrepareRoot(root_.path());  // the PCI and chip entries the start-up scans follow the settings
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_Start(), 0);
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaBitesJournalOnly(true);
    ASSERT_EQ(DVR_DescribeUnit(DVR_GetStateDesc()), 0);
    ASSERT_EQ(DVR_StartRecordRoad(), 0);
  }
  // Free-running units keep their own time: waits until each unit has
  // written the given seconds of frames, at 30 a second per channel.
  bool RunFor(int seconds) {
    const size_t units = size_t(unit_.dsp_boards + unit_.ah_chips);
    const uint64_t enough = 16 / units * 30 * uint64_t(seconds);
    return testutil::WaitUntil([&] {
      std::vector<UnitCount> n = EncoderCounts(unit_);
      return n.size() == units &&
             std::all_of(n.begin(), n.end(), [&](const UnitCount& c) { return c.video >= enough; });
    }, 120000);
  }
  // Holds the encoders, lets the record thread take what is in the ring and
  // brings the road down; the frames the encoders wrote.
  UnitCount BringDown() {
    HoldEncoders(unit_, true);
    // The record thread may trail the encoders by up to a ring of frames.
    drained_ = testutil::WaitUntil(RoadRingConsumed, 120000);
    UnitCount sum{0, 0};
    for (const UnitCount& c : EncoderCounts(unit_)) {
      sum.video += c.video;
      sum.dropped += c.dropped;
    }
    DVR_StopRecordRoad();
    return sum;
  }

  testutil::TempRoot root_;
  RoadUnit unit_{};
  bool drained_ = false;
};

// Pictures from the first key frame on, their 32-byte stream headers
// stripped; counts the parts before it and those without a header.
struct Stream {
  size_t first_key = 0, bad_header = 0, bad_serial = 0;
  std::string h264;
};
Stream StripHeaders(const std::vector<Part>& ps, uint32_t ch) {
  Stream s;
  // The drop phase (or the pre-alarm window) starts anywhere in a group of
  // pictures: the pictures before the first key frame cannot be decoded.
  while (s.first_key < ps.size() && !ps[s.first_key].key) ++s.first_key;
  const char want[4] = {0, 0, 1, char(0xF0 | (ch & 15))};
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i > 0 && ps[i].serial != ps[i - 1].serial + 1) ++s.bad_serial;
    const std::string& v = ps[i].video;
    if (v.size() <= 32 || memcmp(v.data(), want, 4) != 0) {
      ++s.bad_header;
      continue;
    }
    if (i >= s.first_key) s.h264.append(v, 32);
  }
  return s;
}

class record_road_e2e : public Road, public ::testing::TestWithParam<RoadUnit> {};

TEST_P(record_road_e2e, RecordsEveryFrameOfEveryChannelInOrderAndDecodable) {
  ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
  // 15 s of early drop, then more than 20 s recorded.
  const bool ran = RunFor(15 + 22);
  const UnitCount made = BringDown();
  ASSERT_TRUE(ran);
  ASSERT_TRUE(drained_);

  std::vector<std::string> faults;
  const auto parts = ReadParts(root_.path(), "INDEX", &faults);
  EXPECT_TRUE(faults.empty()) << faults.front();
  ASSERT_EQ(parts.size(), 16u);
  uint64_t recorded_to = 0;
  for (const auto& [ch, ps] : parts) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    ASSERT_FALSE(ps.empty());
    EXPECT_GE(ps.back().time - ps.front().time, 20u);
    const Stream s = StripHeaders(ps, ch);
    EXPECT_LT(s.first_key, 30u) << "a key frame once a group";
    EXPECT_EQ(s.bad_serial, 0u);
    EXPECT_EQ(s.bad_header, 0u);
    EXPECT_EQ(ProbeFrames(s.h264, root_.path(), ch), std::to_string(ps.size() - s.first_key) + "\n");
    recorded_to += ps.back().serial + 1;
  }
  EXPECT_EQ(recorded_to, made.video) << "every channel's last frame is recorded";
  EXPECT_EQ(made.dropped, 0u);
}

class record_road_chips : public Road, public ::testing::Test {};

// With several playback units the control block lies behind all their
// headers: chips that looked behind one unit's read a playback header as the
// read position (0), and waited for room forever once the buffer wrapped.
TEST_F(record_road_chips, ReadTheReadPositionWhereTheRecordThreadWritesIt) {
  ASSERT_NO_FATAL_FAILURE(BringUp(kRoadUnits[1]));
  const tReservedDram* m = DVR_GetReservedDram();
  ASSERT_NE(m, nullptr);
  EXPECT_GT(m->lay.units, 1) << "the case needs several playback units";
  EXPECT_EQ(SIM_AhEngineShareBlock(), m->phys + m->lay.rcb_off);
  BringDown();
  EXPECT_TRUE(drained_);
}

// The events of every ENT_LOCAL_DB.db under root (slots with an event time).
std::vector<ent_local_db_struct> ReadEvents(const fs::path& root) {
  std::vector<ent_local_db_struct> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().filename() != "ENT_LOCAL_DB.db") continue;
    const std::string bytes = testutil::ReadFile(it->path());
    for (size_t i = 0; i < STORE_EntTableEntries(bytes.size()); ++i) {
      ent_local_db_struct e;
      memcpy(&e, bytes.data() + STORE_EntLocalDbOffset(unsigned(i)), sizeof e);
      if (int32_t(e.event_time) >= 1) out.push_back(e);
    }
  }
  return out;
}

class record_road_prealarm : public Road, public ::testing::Test {};

TEST_F(record_road_prealarm, CopiesTheRetainedFramesBeforeTheTriggerAndEndsWithTheActiveBit) {
  wr_be32(pCfg->raw, 2076, 4);  // record mode: pre-alarm copy
  pCfg->raw[2100] = 5;          // seconds before the trigger
  set_pre_alarm_time(5);        // the store's copy of that setting
  ASSERT_NO_FATAL_FAILURE(BringUp(kRoadUnits[0]));
  StateDesc* sd = DVR_GetStateDesc();
  constexpr uint32_t kCh = 3;
  // Past the early drop, with more than the pre-alarm time in the ring
  // behind the record thread: its own progress counts, as the encoders run
  // ahead of it by up to a ring of frames.
  ASSERT_TRUE(testutil::WaitUntil([] { return RecLiveTime.load() != 0; }, 120000));
  const uint32_t recording_from = RecLiveTime.load();
  ASSERT_TRUE(testutil::WaitUntil([&] { return RecLiveTime.load() >= recording_from + 8; }, 120000));
  sd->ch_state.motion_mask = 1u << kCh;
  BoardEvtActive = 1u << kCh;
  ASSERT_TRUE(testutil::WaitUntil([] { return RecAlarmState.load() & (1u << kCh); }));
  sd->ch_state.motion_mask = 0;
  // Motion gone but the channel still active: the event goes on.
  const uint32_t later = RecLiveTime.load() + 2;
  ASSERT_TRUE(testutil::WaitUntil([&] { return RecLiveTime.load() > later; }));
  EXPECT_TRUE(RecAlarmState.load() & (1u << kCh));
  const uint32_t before_end = RecLiveTime.load();
  BoardEvtActive = 0;
  ASSERT_TRUE(testutil::WaitUntil([] { return !(RecAlarmState.load() & (1u << kCh)); }));
  const uint32_t after_end = RecLiveTime.load();
  BringDown();
  ASSERT_TRUE(drained_);

  const std::vector<ent_local_db_struct> events = ReadEvents(root_.path());
  ASSERT_EQ(events.size(), 1u);
  const ent_local_db_struct& e = events[0];
  const uint32_t trig = e.trigger_time;
  EXPECT_EQ(uint32_t{e.channel}, kCh);
  EXPECT_EQ(uint32_t{e.start_time}, trig - 5);
  EXPECT_GE(uint32_t{e.end_time}, before_end);
  EXPECT_LE(uint32_t{e.end_time}, after_end);

  std::vector<std::string> faults;
  const auto normal = ReadParts(root_.path(), "INDEX", &faults);
  const auto pre = ReadParts(root_.path(), "PRE_INDEX", &faults);
  EXPECT_TRUE(faults.empty()) << faults.front();
  ASSERT_EQ(normal.count(kCh), 1u);
  ASSERT_EQ(pre.count(kCh), 1u);
  // The trigger: the channel's first frame with the motion bit.
  const std::vector<Part>& n3 = normal.at(kCh);
  auto trig_it = std::find_if(n3.begin(), n3.end(), [](const Part& p) { return p.event_bits & 2; });
  ASSERT_NE(trig_it, n3.end());
  EXPECT_EQ(trig_it->time, trig);

  const std::vector<Part>& p3 = pre.at(kCh);
  ASSERT_FALSE(p3.empty());
  EXPECT_EQ(p3.back().serial + 1, trig_it->serial) << "the copy ends right before the trigger";
  auto prev = std::find_if(n3.begin(), n3.end(), [&](const Part& p) { return p.serial + 1 == p3.front().serial; });
  ASSERT_NE(prev, n3.end());
  EXPECT_LE(prev->time, trig - 6) << "the copy starts right after the start slot";
  for (const auto& [ch, ps] : pre)
    for (const Part& p : ps) {
      EXPECT_GT(p.time, trig - 6) << "channel " << ch;
      EXPECT_LE(p.time, trig) << "channel " << ch;
    }
  const Stream s = StripHeaders(p3, kCh);
  EXPECT_EQ(s.bad_serial, 0u);
  EXPECT_EQ(s.bad_header, 0u);
  EXPECT_LT(s.first_key, 30u);
  EXPECT_EQ(ProbeFrames(s.h264, root_.path(), kCh), std::to_string(p3.size() - s.first_key) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Units, record_road_e2e, ::testing::ValuesIn(kRoadUnits),
                         [](const ::testing::TestParamInfo<RoadUnit>& i) { return std::string(i.param.name); });

}  // namespace
