// The export's readers over small stores: the span and filters of the
// normal reader, an event's own and normal-file frames, the frame-rate
// measurement with its titles, and frames a foreign disk makes too large.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "board/smart_search.h"
#include "export/export_smart.h"
#include "store/mount_table.h"
#include "export_store.h"

namespace {

using exptest::Plain;
using exptest::XFrame;

struct Got {
  int32_t t;
  uint32_t ch;
};

// Each test writes its recordings through s_ first and reads them back afterwards. buf_ is reused
// for each frame, so a test has to copy what it wants out of it before the next read.
class export_readers : public ::testing::Test {
 protected:
  exptest::ExportStore s_;
  std::unique_ptr<uint8_t[]> buf_{new uint8_t[kExpFrameBuf]};

  // Every frame the normal reader gives for the request.
  std::vector<Got> ReadAll() {
    std::vector<Got> out;
    EXPECT_EQ(avi_build_total_list(s_.info.sTime, s_.info.eTime, "/tmp/n.lst"), 0);
    tExpNormalReader rd;
    rd.list_fd = avi_build_open_list("/tmp/n.lst", O_RDONLY);
    int len = 0;
    // The loop stops at the first nonzero return, so an error and the end of the list look alike
    // here. It is the callers' comparison of the exact times that shows a run cut short. The
    // length counts the 256-byte record ahead of the video: a 64-byte frame gives 320.
    while (EXP_TestReadDataGetField(&rd, buf_.get(), &len, &s_.info) == 0) {
      const auto* r = reinterpret_cast<const record_index*>(buf_.get());
      EXPECT_EQ(static_cast<uint32_t>(len), 256 + static_cast<uint32_t>(r->video_size));
      out.push_back({static_cast<int32_t>(static_cast<uint32_t>(r->rec_time)), EXP_RecChannel(*r)});
    }
    EXP_TestReadClose(&rd);
    // The list descriptor was opened here and not by the reader, so it is closed separately, once
    // the reader is done with it.
    close(rd.list_fd);
    return out;
  }
};

TEST_F(export_readers, NormalSpanChannelsAndFlaggedFrames) {
  // File 300 holds seconds 1000 to 1005 with channels 0 and 1 in turn. File 301 holds 1010 to
  // 1013, all on channel 2.
  std::vector<XFrame> a, b;
  for (int i = 0; i < 6; ++i) a.push_back(Plain(1000 + i, static_cast<uint32_t>(i % 2), 64));
  for (int i = 0; i < 4; ++i) b.push_back(Plain(1010 + i, 2, 64));
  s_.File(0, 300, a);
  s_.File(0, 301, b);
  // Frame 1011 of file 301 flagged as passed-over material.
  {
    const int fd = ROOT_Open("/ext_000/INDEX/DIR00000001/IDX0000000301.idx", O_WRONLY);
    const uint8_t flag = 0x80;
    // Index records are 256 bytes each, so offset 256 is the start of the second one, the frame at
    // 1011. The index must already have been written by File, as this patches one byte of it in
    // place.
    ASSERT_EQ(pwrite(fd, &flag, 1, 256 + offsetof(record_index, frame_flags)), 1);
    close(fd);
  }
  // Bit n of the mask stands for channel n: 0x2 gives channel 1, hence the odd seconds of file
  // 300, and 0x4 gives channel 2. Both ends of the span count. The flagged frame 1011 is given in
  // the first case and dropped only in the third, where skip is 1.
  struct Case {
    int32_t s, e;
    uint32_t mask;
    uint8_t filter, skip;
    std::vector<int32_t> times;
  } cases[] = {
      {1002, 1011, ~0u, 0, 0, {1002, 1003, 1004, 1005, 1010, 1011}},
      {1000, 1013, 0x2, 1, 0, {1001, 1003, 1005}},
      {1000, 1013, 0x4, 1, 1, {1010, 1012, 1013}},
      {1012, 1011, ~0u, 0, 0, {}},  // start after end
  };
  for (const Case& c : cases) {
    // ReadAll takes both the list's span and the reader's filters from s_.info, so all five fields
    // are set anew for each case and nothing carries over from the one before.
    s_.info.sTime = c.s;
    s_.info.eTime = c.e;
    s_.info.sChannel = c.mask;
    s_.info.bChFilter = c.filter;
    s_.info.bSkipFlagged = c.skip;
    std::vector<int32_t> times;
    for (const Got& g : ReadAll()) times.push_back(g.t);
    EXPECT_EQ(times, c.times) << c.s << ".." << c.e << " mask " << c.mask;
  }
}

TEST_F(export_readers, OversizeFramesArePassedOver) {
  std::vector<XFrame> f = {Plain(1000, 0, 64), Plain(1001, 0, 64), Plain(1002, 0, 64)};
  f[1].video_size = kExpMaxVideo + 1;  // the record claims more than the buffer holds
  s_.File(0, 300, f);
  std::vector<int32_t> times;
  for (const Got& g : ReadAll()) times.push_back(g.t);
  // Frame 1002 must still arrive: the reader has to step over the large record and go on. If it
  // returned an error there, ReadAll would stop with 1000 alone.
  EXPECT_EQ(times, (std::vector<int32_t>{1000, 1002}));
}

TEST_F(export_readers, PreAndPostAlarmFrames) {
  // The event's own recording, and normal files around its window.
  s_.File(0, 300, {Plain(990, 0, 32), Plain(995, 0, 32), Plain(1000, 0, 32)});
  s_.File(0, 301, {Plain(1005, 0, 32), Plain(1010, 0, 32), Plain(1020, 0, 32)});
  ent_local_db_struct e{};
  e.event_time = 1000;
  e.end_time = 1010;
  e.start_normal_no = 300;
  e.end_normal_no = 301;
  // The flag goes with a pre-alarm length of 5, so the normal files are expected to supply frames
  // from 995, which is 1000 less 5.
  e.pre_alarm_word = kPreAlarmInNormal | 5;
  const ent_list_row row = s_.Event(0, 256, {Plain(997, 0, 32), Plain(998, 0, 32)}, e, 0);
  avi_event_rec ev{row, e};
  int len = 0;
  std::vector<int32_t> pre, post;
  tExpEventReader rd;
  ASSERT_EQ(EXP_TestOpenPreAlmIdxImg(&rd, &ev), 0);
  int rc;
  // A frame gives 0 and the end gives 1. Keeping rc lets the test tell a proper end from a
  // failure, which a bare loop would hide.
  while ((rc = EXP_TestReadPreAlmDataGetField(&rd, &ev, buf_.get(), &len)) == 0)
    pre.push_back(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<record_index*>(buf_.get())->rec_time)));
  EXPECT_EQ(rc, 1);
  tExpEventReader pd;
  // Only the first file number and the window are set by the caller. The reader opens file 300
  // itself and moves on to 301, as the times 1005 and 1010 show. Of the six normal frames, 990 and
  // 1020 fall outside the window, while 995 and 1010 on its edges are kept.
  pd.file_no = e.start_normal_no;
  EXP_PostAlmWindow(&ev, &pd.from, &pd.to);
  while ((rc = EXP_TestReadPostAlmDataGetField(&pd, &ev, buf_.get(), &len)) == 0)
    post.push_back(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<record_index*>(buf_.get())->rec_time)));
  EXP_EventReaderClose(&pd);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(pre, (std::vector<int32_t>{997, 998}));
  EXPECT_EQ(post, (std::vector<int32_t>{995, 1000, 1005, 1010}));
  // A file number outside the entry's range is refused.
  tExpEventReader out;
  out.file_no = 302;
  EXPECT_EQ(EXP_TestOpenPostAlmIdxImg(&out, &ev), -1);
}

TEST_F(export_readers, FrameRatesAndTitles) {
  std::vector<XFrame> f;
  for (int i = 0; i < 20; ++i) {
    XFrame x = Plain(1000 + i / 5, i % 2 ? 1 : 0, 32);  // 4 s of 10 frames a second... in two channels
    x.title = i % 2 ? "OLD-CAM" : "FRONT DOOR";
    if (i % 2) x.version = 256;  // title kept after the frame
    f.push_back(x);
  }
  s_.File(0, 300, f);
  s_.info.sChannel = 0x3;
  ASSERT_EQ(avi_build_total_list(0, 0x7FFFFFFF, "/tmp/n.lst"), 0);
  tExpNormalReader rd;
  rd.list_fd = avi_build_open_list("/tmp/n.lst", O_RDONLY);
  ASSERT_EQ(EXP_TestReadAviList(rd.list_fd, &rd.run, &rd.rec), 1);
  rd.have_rec = true;
  // Five frames share each second, so the times run from 1000 to 1003 and the divisor is 3, last
  // less first. Whole-number division gives 20 / 3 = 6 overall and 10 / 3 = 3 for each channel.
  EXPECT_EQ(EXP_TestGetPPS(&s_.info, 0, &rd, nullptr), 20 / 3);
  EXPECT_EQ(s_.info.bFrate[0], 10u / 3);
  EXPECT_EQ(s_.info.bFrate[1], 10u / 3);
  EXPECT_STREQ(s_.info.ChTitle[0], "FRONT DOOR");
  EXPECT_STREQ(s_.info.ChTitle[1], "OLD-CAM");
  close(rd.list_fd);
}

TEST_F(export_readers, FrameRateOverAForeignDisksWholeTimeRange) {
  // An event's own file whose record times lie nearly 2^32 s apart.
  ent_local_db_struct e{};
  e.event_time = 1000;
  e.end_time = 1010;
  const ent_list_row row =
      s_.Event(0, 256, {Plain(INT32_MIN + 512, 0, 32), Plain(1987475062, 0, 32), Plain(1987475062, 0, 32)}, e, 0);
  avi_event_rec ev{row, e};
  s_.info.sChannel = ~0u;
  // The times are 4134958198 s apart, more than a signed 32-bit difference can hold. Taken as a
  // large positive span, three frames over it round down to 0. Mode 1 measures the event's file,
  // so the normal reader may be null.
  EXPECT_EQ(EXP_TestGetPPS(&s_.info, 1, nullptr, &ev), 0);
  EXPECT_EQ(s_.info.bFrate[0], 0u);
}

TEST_F(export_readers, SmartSearchRowsReadOneChannel) {
  std::vector<XFrame> f = {Plain(1000, 0, 40), Plain(1001, 1, 40), Plain(1002, 1, 40), Plain(1003, 0, 40)};
  f[2].type = 3;
  s_.File(0, 300, f);
  EXP_InstallSmartReader();
  tSmartSearchReader* r = DVR_SmartSearchReader();
  ASSERT_EQ(r->avi_build_total_list(1000, 1003, "/tmp/ss.lst"), 0);
  const int fd = avi_build_open_list("/tmp/ss.lst", O_RDONLY);
  // The mask 0x2 asks for channel 1, which has the frames 1001 and 1002. The last field starts
  // null, is the reader's to use, and must be null again after the close.
  tSmartReadState st{1000, 1003, 0x2, nullptr};
  ASSERT_EQ(r->EXP_TestReadAviList(fd, &st), 0);
  tSmartFrame out;
  std::vector<uint32_t> times;
  while (r->EXP_TestReadDataGetField(&st, buf_.get(), &out) == 0) {
    times.push_back(out.time);
    EXPECT_EQ(out.codec, kPesH264);
    EXPECT_EQ(out.len, 40u);
    // For 1001 the sum is 7020, which is 108 as a byte. A pointer left at the record header would
    // not give this pattern.
    EXPECT_EQ(out.data[0], static_cast<uint8_t>(out.time * 7 + 13));  // the frame's own bytes after the header
    EXPECT_EQ(out.format, out.time == 1002 ? 3 : 1);
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{1001, 1002}));
  r->EXP_TestReadClose(&st);
  EXPECT_EQ(st.priv, nullptr);
  close(fd);
  DVR_ResetSmartSearchReader();
}

// A recorded H.264 frame led by its Smart.Val block (format code 2): cells
// of row 1 at level hot, the rest 0.
XFrame MotionFrame(int32_t t, uint32_t ch, int hot) {
  // The 224 bytes are 7 of lead, 16 of identifier, 9 of name and 192 cells from offset 32. The
  // lead is a start code and an H.264 SEI unit of type 5, user data, and an ordinary slice follows
  // the block.
  std::vector<uint8_t> es(224, 0);
  const uint8_t lead[] = {0, 0, 0, 1, 6, 5, 0xE0};
  memcpy(es.data(), lead, sizeof lead);
  memset(&es[7], 0xAA, 16);
  memcpy(&es[23], "Smart.Val", 9);
  // Cells lie 16 to a row, so row 1 is cells 16 to 31. The level is written as a hex digit, 12 as
  // 'C', so hot must stay within 0 to 15.
  for (int c = 0; c < 192; ++c) es[32 + c] = static_cast<uint8_t>(c / 16 == 1 ? "0123456789ABCDEF"[hot] : '0');
  const uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x22, 0x11};
  es.insert(es.end(), slice, slice + sizeof slice);
  XFrame f;
  f.t = t;
  f.ch = ch;
  f.video = exptest::Stored(kPesH264, es, false);
  f.type = 2;
  return f;
}

TEST_F(export_readers, SmartSearchFindsThePlantedMotion) {
  std::vector<XFrame> f;
  for (int i = 0; i < 10; ++i) {
    f.push_back(MotionFrame(1000 + i, 2, i == 5 ? 12 : 1));
    f.push_back(MotionFrame(1000 + i, 3, 15));  // another channel moves all the time
  }
  s_.File(0, 300, f);
  ROOT_Mkdir("/var", 0755);
  EXP_InstallSmartReader();
  uint32_t area[kSmartAreaRows] = {};
  // All 16 columns of row 1 are chosen, the row MotionFrame fills.
  area[1] = 0xFFFF;
  const tSmartSearchReq req = {1000, 1009, 2, area, 9, 50, 0};
  std::vector<uint8_t> slots(4 * kSmartResultSize);
  ASSERT_EQ(DVR_SmartSearch(&req, 4, slots.data(), nullptr, 0), 1);
  uint32_t t = 0, ch = 0;
  memcpy(&t, &slots[kSmartResultTime], 4);
  memcpy(&ch, &slots[kSmartResultCh], 4);
  // Only i = 5 raises channel 2 from level 1 to 12, hence the single result at 1005. The request
  // counts channels from 0 and the result from 1, so channel 2 comes back as 3.
  EXPECT_EQ(t, 1005u);
  EXPECT_EQ(ch, 3u);
  DVR_ResetSmartSearchReader();
}

}  // namespace
