// The size estimates against sums made by hand from small stores: the
// counting rule per format, the stop at the limit, the backward cut, the
// events, the DVR copy estimate, the request's adjustments, the free size
// and the end time fitted to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/state/state_desc.h"
#include "export/avi_build.h"
#include "export/export_job.h"
#include "store/store_builder.h"
#include "store/store_fixture.h"

namespace {

constexpr uint64_t kMiBytes = 1ull << 20;

class export_estimate : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cfg_ = DVR_GetStateDesc()->pCfg;
    memset(&cfg_, 0, sizeof cfg_);
    DVR_GetStateDesc()->pCfg = &cfg_;
    pCfg = &cfg_;
  }
  void TearDown() override {
    DVR_GetStateDesc()->pCfg = saved_cfg_;
    pCfg = saved_cfg_;
  }

  // count frames of channel 0, one per step seconds from t, video 100 each.
  std::vector<storetest::Frame> Frames(int32_t t, int count, int per_second = 1) {
    std::vector<storetest::Frame> v;
    for (int i = 0; i < count; ++i) {
      storetest::Frame f;
      f.t = t + i / per_second;
      v.push_back(f);
    }
    return v;
  }

  // An estimate request over a list file, the limit far away.
  tAviEstimate Est(int32_t s, int32_t e, uint32_t format) {
    tAviEstimate est{};
    est.sTime = static_cast<uint32_t>(s);
    est.eTime = e;
    est.pTotalSize = &total_;
    est.sChannel = 1;
    est.channel_count = 4;
    est.bFrame = 1;
    est.ExpFormat = format;
    est.idx_per_second = 30;
    est.BufferSize = 5 * kMiBytes;
    est.bLimitSize = 1ull << 40;
    return est;
  }

  // A request over the store on a disk target with free bytes.
  tExpInfo* Request(int32_t s, int32_t e, uint32_t format, uint64_t free_bytes) {
    info_ = std::make_unique<tExpInfo>();
    memset(info_.get(), 0, sizeof(tExpInfo));
    info_->sTime = s;
    info_->eTime = e;
    info_->DataType = kExpDataNormal;
    info_->sChannel = 1;
    info_->ChannelCount = 4;
    info_->bFrame = 1;
    info_->ExpFormat = format;
    info_->DevInfo.stat.free_bytes = free_bytes;
    snprintf(info_->NormalList, sizeof info_->NormalList, "/tmp/n.lst");
    snprintf(info_->EventList, sizeof info_->EventList, "/tmp/e.lst");
    return info_.get();
  }

  storetest::StoreRoot root_{{0}};
  storetest::Store store_;
  tDVRConfig cfg_;
  tDVRConfig* saved_cfg_ = nullptr;
  uint64_t total_ = 0;
  std::unique_ptr<tExpInfo> info_;
};

TEST_F(export_estimate, OverheadPerFormat) {
  // 25 key frames a second for 10 s.
  store_.AddFile(0, 300, Frames(1000, 250, 25));
  ASSERT_EQ(avi_build_total_list(1000, 1009, "/tmp/n.lst"), 0);
  struct Case {
    uint32_t format;
    uint64_t want;
  } cases[] = {
      {1, 250 * 100 + 10 * 30 * 32},  // AVI: idx_per_second x 32 per channel second
      {0, 250 * 100 + 250 * 148},     // RAW: 148 per record
      {2, 250 * 100 + 250 * 148},     // DRV as RAW
  };
  for (const Case& c : cases) {
    total_ = 0;
    tAviEstimate est = Est(1000, 1009, c.format);
    EXPECT_EQ(avi_build_estimate_size(&est, "/tmp/n.lst"), 0);
    EXPECT_EQ(total_, c.want) << c.format;
    EXPECT_EQ(est.eRealTime, 0u);
  }
}

TEST_F(export_estimate, NothingCountsBeforeAKeyFrame) {
  std::vector<storetest::Frame> f = Frames(1000, 5);
  const uint8_t types[] = {2, 2, 1, 3, 2};
  for (int i = 0; i < 5; ++i) f[i].type = types[i];
  store_.AddFile(0, 300, f);
  ASSERT_EQ(avi_build_total_list(1000, 1004, "/tmp/n.lst"), 0);
  for (uint32_t all : {1u, 0u}) {
    total_ = 0;
    tAviEstimate est = Est(1000, 1004, 0);
    est.bFrame = all;
    ASSERT_EQ(avi_build_estimate_size(&est, "/tmp/n.lst"), 0);
    // Key frame, then the rest; a type-3 frame only with every frame.
    EXPECT_EQ(total_, (all ? 300u : 200u) + 5 * 148) << all;
  }
}

TEST_F(export_estimate, TheLimitStopsAtItsRecord) {
  store_.AddFile(0, 300, Frames(1000, 10));
  ASSERT_EQ(avi_build_total_list(1000, 1009, "/tmp/n.lst"), 0);
  tAviEstimate est = Est(1000, 1009, 0);
  est.bLimitSize = est.BufferSize + 1000;  // 248 a record: the fifth passes it
  EXPECT_EQ(avi_build_estimate_size(&est, "/tmp/n.lst"), 1);
  EXPECT_EQ(est.eRealTime, 1004u);
  EXPECT_EQ(total_, 5u * 248);
  EXPECT_EQ(avi_build_estimate_size(&est, "/tmp/none.lst"), -1);
  est.pTotalSize = nullptr;
  EXPECT_EQ(avi_build_estimate_size(&est, "/tmp/n.lst"), 0);
}

TEST_F(export_estimate, TheBackwardEstimateCutsTheOldestFile) {
  store_.AddFile(0, 300, Frames(1000, 10));
  store_.AddFile(0, 301, Frames(1010, 10));
  store_.AddFile(0, 302, Frames(1020, 10));
  ASSERT_EQ(avi_build_total_list(1000, 1029, "/tmp/n.lst"), 0);
  tAviEstimate est = Est(1000, 1029, 0);
  // A file: 1000 image bytes + 10 records x 148; two fit and half of the third.
  const uint64_t per_file = 1000 + 10 * 148;
  est.bLimitSize = est.BufferSize + 2 * per_file + 500;
  ASSERT_EQ(avi_build_estimate_size_reverse(&est, "/tmp/n.lst"), 0);
  // Excess 1980: eight records of 248 of file 300 are dropped, up to 1007.
  EXPECT_EQ(est.sRealTime, 1007u);
  EXPECT_EQ(total_, 3 * per_file - 8 * 248);
}

TEST_F(export_estimate, EventsCountTheirOwnFilesOrTheNormalOnes) {
  store_.AddFile(0, 300, Frames(1000, 10));
  store_.AddFile(0, 301, Frames(1010, 10));
  store_.AddFile(0, 302, Frames(1020, 10));
  store_.BuildList();
  struct Case {
    uint16_t pre_word;
    uint64_t want;
  } cases[] = {
      // Its own three pre-alarm frames, then the normal files from the trigger.
      {0, (3 + 5 + 10) * 248},
      // Pre-alarm in the normal files: no PRE_INDEX read, the start 5 s early.
      {static_cast<uint16_t>(kPreAlarmInNormal | 5), (10 + 10) * 248},
  };
  for (const Case& c : cases) {
    ent_local_db_struct e{};
    e.event_time = 1015;
    e.pre_alarm_word = c.pre_word;
    e.start_normal_no = 301;
    e.end_normal_no = 302;
    e.event_no = 256;
    store_.AddEvent(0, 256, Frames(1012, 3), e);
    ent_list_row row{1015, 1, 0, 0, c.pre_word, 256};
    uint32_t sel = 1;
    ASSERT_EQ(avi_build_event_list(&row, &sel, 1, "/tmp/e.lst"), 0);
    total_ = 0;
    tAviEstimate est = Est(0, 0, 0);
    EXPECT_EQ(avi_build_event_estimate_size(&est, "/tmp/e.lst", 0), 0);
    EXPECT_EQ(total_, c.want) << c.pre_word;
  }
}

TEST_F(export_estimate, DvrCountsTheFilesItWouldCopy) {
  store_.AddFile(0, 300, Frames(1000, 10));
  store_.AddFile(0, 301, Frames(1010, 10));
  tExpInfo* r = Request(1000, 1019, kExpFormatDvr, 1ull << 32);
  const uint64_t size = EXP_EstSize(r);
  // The buffer, the folder's table with its 8 KiB, and both pairs.
  const uint64_t want = 5 * kMiBytes + kLocalDbWriterBytes + 8192 + 2 * (1000 + 10 * 256);
  EXPECT_EQ(size, want);
  EXPECT_EQ(r->EstSize, want);
  EXPECT_EQ(r->nEstSize, want);
  EXPECT_EQ(r->bOverLimit, 0);
  EXPECT_FALSE(std::filesystem::exists(ROOT_Path("/tmp/estimate")));
  EXPECT_FALSE(std::filesystem::exists(ROOT_Path("/tmp/n.lst")));
}

TEST_F(export_estimate, RequestAdjustmentsAndOverLimit) {
  store_.AddFile(0, 300, Frames(1000, 10));
  const uint64_t raw = 10 * 248;
  // 0.92 of this free size less the 5 MiB buffer leaves a limit of 1000.
  const uint64_t tight = 5699870;
  struct Case {
    const char* name;
    uint32_t format;
    bool optical;
    uint64_t free_bytes;
    uint64_t want;
    int32_t e_real;
    uint8_t over;
  } cases[] = {
      {"raw", 0, false, 1ull << 32, raw, 0, 0},
      {"drv", 2, false, 1ull << 32, raw + 5 * kMiBytes, 0, 0},
      {"optical", 0, true, 0, raw + 2 * kMiBytes, 0, 0},
      {"limit", 0, false, tight, 5 * 248 + 5 * kMiBytes, 1004, 1},
  };
  for (const Case& c : cases) {
    tExpInfo* r = Request(1009, 1000, c.format, c.free_bytes);  // swapped on the way
    if (c.optical) {
      r->DevInfo.optical = 1;
      r->DevInfo.disc.total_capacity = 4 * 1024 * 1024;  // KiB
    }
    EXPECT_EQ(EXP_EstSize(r), c.want) << c.name;
    EXPECT_EQ(r->sTime, 1000) << c.name;
    EXPECT_EQ(r->eRealTime, c.e_real) << c.name;
    EXPECT_EQ(r->bOverLimit, c.over) << c.name;
  }
}

TEST_F(export_estimate, FreeSizeRules) {
  tExpInfo* r = Request(0, 0, 0, 123456);
  EXPECT_EQ(EXP_GetFreeSize(r), 123456u);
  r->LimitSizeExport = 0x10000000u;  // a budget export: the budget itself
  r->bLocation = 1;
  EXPECT_EQ(EXP_GetFreeSize(r), 0x10000000u);
  r->bLocation = 0;
  EXPECT_EQ(EXP_GetFreeSize(r), 123456u);
  r->LimitSizeExport = 0;
  r->DevInfo.optical = 1;
  r->DevInfo.disc.total_capacity = 25000000000ull / 1024;
  r->DevInfo.disc.used_capacity = r->DevInfo.disc.total_capacity - 1000;
  r->DevInfo.disc.type1 = 4;  // DVD+RW
  r->DevInfo.disc.type2 = 3;
  EXPECT_EQ(EXP_GetFreeSize(r), 1000u * 1024);
  r->bErase = 1;  // erased first: the whole disc, cut to 9 GiB
  EXPECT_EQ(EXP_GetFreeSize(r), 9ull << 30);
  r->DevInfo.disc.type1 = 3;  // DVD-RW is not counted whole
  EXPECT_EQ(EXP_GetFreeSize(r), 1000u * 1024);
}

TEST_F(export_estimate, TheEndTimeIsFittedBySegments) {
  // Four files of 900 s, a frame every 10 s: 90 x 248 bytes a segment.
  for (int i = 0; i < 4; ++i) {
    std::vector<storetest::Frame> f;
    for (int k = 0; k < 90; ++k) {
      storetest::Frame x;
      x.t = 10000 + i * 900 + k * 10;
      f.push_back(x);
    }
    store_.AddFile(0, 300 + static_cast<uint64_t>(i), f);
  }
  const uint64_t seg = 90 * 248;
  // 0.92 x free = 5 MiB + 2.5 segments: the third segment reaches it.
  const uint64_t free_bytes = static_cast<uint64_t>((5 * kMiBytes + 5 * seg / 2) / 0.92) + 1;
  tExpInfo* r = Request(10000, 13600, 0, free_bytes);
  r->Arraysize = 7;
  ASSERT_EQ(EXP_FitEndTime(r), 0);
  EXPECT_EQ(r->sTime, 10000);
  EXPECT_EQ(r->eTime, 10000 + 2700);
  EXPECT_EQ(r->Arraysize, 7);
  // Unchanged: a span of 900 s, and a backward request.
  r = Request(10000, 10900, 0, free_bytes);
  EXPECT_EQ(EXP_FitEndTime(r), 0);
  EXPECT_EQ(r->eTime, 10900);
  r = Request(10000, 13600, 0, free_bytes);
  r->bReverse = 1;
  EXPECT_EQ(EXP_FitEndTime(r), 0);
  EXPECT_EQ(r->eTime, 13600);
}

TEST_F(export_estimate, EventSelectionKeepsChosenRowsAndAddsTheSpan) {
  ent_list_row rows[4] = {
      {100, 1, 0, 0, 0, 1}, {200, 1, 1, 0, 0, 2}, {300, 1, 0, 0, 0, 3}, {900, 1, 0, 0, 0, 4}};
  uint32_t sel[4] = {0, 0, 0, 1};
  tExpInfo* r = Request(150, 500, 0, 0);
  r->pAlmList = rows;
  r->Selected = sel;
  r->Arraysize = 4;
  EXPECT_EQ(EXP_TestSelectEvent(r), 1);  // row 2; row 1's channel is not asked for
  EXPECT_EQ(sel[0], 0u);
  EXPECT_EQ(sel[1], 0u);
  EXPECT_EQ(sel[2], 1u);
  EXPECT_EQ(sel[3], 1u);  // chosen before, outside the span: stays
}

}  // namespace
