// The one-key quick export: the device it picks among stand-in units, the
// request it builds over a small store and a stand-in USB disk, the
// confirmation and the state line as the screen shows them, and the span of
// a voice-alarm clip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "disk/dev_discovery.h"
#include "disk/disk_mount.h"
#include "core/pb_ops.h"
#include "core/prog_exit.h"
#include "core/startup_modules.h"
#include "export/export_install.h"
#include "export/quick_export.h"
#include "hal/root_path.h"
#include "net/mail_up_ops.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/store_builder.h"
#include "ui/export_ops.h"
#include "ui/gui_shm.h"
#include "ui/osd_fixture.h"
#include "ui/pos_text.h"
#include "ui/time_fixture.h"

namespace {

constexpr int32_t kQeNow = 1700000000;
// About 1,157 days before kQeNow, so a data lifetime of one day leaves out every recording made
// from here.
constexpr int32_t kQeT0 = 1600000000;  // the recordings start here
constexpr uint64_t kQeMiB = 1ull << 20;

const SimDiskFields kBlankCdR = {{"profile", "09"}, {"status", "0"}, {"leadin", "97:26:66"}, {"leadout", "79:59:74"}};
const SimDiskFields kPressedCd = {{"profile", "08"}, {"status", "2"}, {"leadout", "79:59:74"}, {"toc", "0,20000"}};
// Differs from kBlankCdR in the profile alone; status, lead-in and lead-out are the same.
const SimDiskFields kCdRw = {{"profile", "0a"}, {"status", "0"}, {"leadin", "97:26:66"}, {"leadout", "79:59:74"}};

class quick_export : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    CLK_FakeEnable({kQeNow, 0});
    CLK_FakeAutoAdvance(true);
    // The working folder belongs to the whole process, so it is kept here for TearDown to put
    // back.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.path());  // the list files land in the working folder
    SIM_DisksClear();
    saved_ = {sd_->total_chnr, sd_->vehicle_power, sd_->win_select, sd_->first_ide_letter};
    sd_->total_chnr = 4;
    sd_->vehicle_power = 0;
    sd_->win_select = 0;
    MonDesc& m = sd_->mon[0];
    saved_mon_ = {m.sp_mode_idx, m.ch_list[0], m.win_cnt[0]};
    for (int i = 0; i < 4; ++i) order_[i] = static_cast<uint8_t>(i);
    m.sp_mode_idx = 0;
    m.ch_list[0] = order_;
    m.win_cnt[0] = 4;
    // A lifetime of 0 leaves the marks uncut, which the tests with recordings far in the past rely
    // on.
    wr_be16(pCfg->raw, kCfgLifetime, 0);
    wr_be16(pCfg->raw, kCfgDstFlags, 0);
    wr_be32(pCfg->raw, kCfgDateTime, 0x10);
    pCfg->raw[kCfgTimeZoneIndex] = 0;
  }
  void TearDown() override {
    // Some tests end with a request still held; this drops it and its list files before the store
    // and the units go away.
    FastBurn_Clear_tExpInfo();
    std::filesystem::current_path(old_cwd_);
    store_.FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    MonDesc& m = sd_->mon[0];
    m.sp_mode_idx = saved_mon_.layout;
    // The descriptor points at order_, a member of this fixture, and would be left with a dangling
    // pointer once the fixture is destroyed.
    m.ch_list[0] = saved_mon_.list;
    m.win_cnt[0] = saved_mon_.windows;
    sd_->total_chnr = saved_.channels;
    sd_->vehicle_power = saved_.vehicle;
    sd_->win_select = saved_.win_select;
    sd_->first_ide_letter = saved_.letter;
    CLK_FakeDisable();
    OsdFixture::TearDown();
  }

  // A stand-in disk whose statfs shows free bytes; its folder is its data.
  static void Disk(const char* dev, int n, const char* bus, uint64_t free_bytes, const char* model = "USB DISK") {
    const std::string folder = std::string("/board/disks/") + dev;
    storetest::MakeDirs(folder);
    // The one number serves as both the sg node and the SCSI host, so units attached together need
    // different ones.
    const std::string no = std::to_string(n);
    // The total is the free space plus 1 GiB, so a disk with 0 bytes free still has a size and is
    // a full disk rather than an empty figure.
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev},
                              {"sg", no},
                              {"scsi", no + ":0:0:0"},
                              {"bus", bus},
                              {"model", model},
                              {"folder", folder},
                              {"figures", std::to_string(free_bytes + (1ull << 30)) + ":" +
                                              std::to_string(free_bytes) + ":1000"}}),
              0);
  }
  static void Drive(const char* dev, int n, const char* bus, const SimDiskFields& disc) {
    const std::string no = std::to_string(n);
    ASSERT_EQ(SIM_DiskAttach({{"dev", dev}, {"sg", no}, {"scsi", no + ":0:0:0"}, {"bus", bus}, {"model", "DVD-RW"}}),
              0);
    // The drive has to be attached before a disc can be loaded into it.
    ASSERT_EQ(SIM_DiscLoad(dev, disc), 0);
  }
  // The device the quick export (or the log export) would pick now.
  static std::string Chosen(bool log = false) {
    std::vector<tDevInfo> devs(kDevMaxUnits);
    const int n = Dev_Get(devs.data());
    tDevInfo out{};
    // Both choosers are given the same kind of listing, so a difference between their picks comes
    // from their rules. A negative index means no device and becomes an empty string.
    const int i = log ? SyslogExport_Get_SS_Dev(devs.data(), n, &out) : FastBurn_Get_FB_Dev(devs.data(), n, &out);
    return i < 0 ? "" : out.dev_path;
  }
  // Hourly files from kQeT0 on channel 0, a frame every step seconds of
  // video bytes each (as the index says).
  void Record(int hours, int step, uint32_t video) {
    for (int h = 0; h < hours; ++h) {
      // File numbers run from 100, one per hour, so hour h is file 100 + h; tests name files by
      // these numbers.
      const uint64_t no = 100 + static_cast<uint64_t>(h);
      store_.AddFile(0, no, storetest::Frames(kQeT0 + h * 3600, 3600 / step, step));
      // The size is written to the index only, so hours of video take up no room. With a step of
      // 10 and 1,000,000 bytes, an hour counts as 360 frames or 360 MB.
      storetest::PlantVideoSize(0, no, 0, 3600 / step, video);
    }
    store_.BuildList();
  }
  static void Marks(int32_t a, int32_t b) {
    // The order of the two times is not checked here; the voice alarm cases pass a start later
    // than the end on purpose.
    sram_struct pa{}, pb{};
    pa.rec_time_t = static_cast<uint32_t>(a);
    pb.rec_time_t = static_cast<uint32_t>(b);
    FastBurn_Set_TimeA_Info(&pa, 0);
    FastBurn_Set_TimeB_Info(&pb, 0);
  }
  // Takes the export targets away; the store's disk stays.
  static void NoTargets() {
    // Units are detached by name, so a test that attaches a target under another name must add it
    // here, or it stays for the cases that follow.
    for (const char* dev : {"sdb", "sr0", "sr1"}) SIM_DiskDetach(dev);
  }
  std::string Screen() const { return SIM_ScreenText(0, false); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  struct Saved {
    int8_t channels;
    uint8_t vehicle;
    uint32_t win_select;
    uint8_t letter;
  } saved_{};
  struct SavedMon {
    int32_t layout;
    uint8_t* list;
    int8_t windows;
  } saved_mon_{};
  uint8_t order_[4] = {};
  std::filesystem::path old_cwd_;
  storetest::Store store_;
};

// The cases take the winner away step by step. With a blank disc sr0 wins, with a pressed one in
// the same drive the USB disk does, and with internal units only the later drive does. The log
// export picks a disk in each of these and ignores the drives.
TEST_F(quick_export, DeviceChoice) {
  struct Case {
    const char* name;
    std::function<void()> units;
    const char* quick;  // the quick export's pick ("" none)
    const char* log;    // the log export's pick
  } cases[] = {
      {"removable disc before removable disk before internal disk",
       [] {
         Disk("sda", 0, "ata", 1ull << 30);
         Disk("sdb", 1, "usb", 1ull << 30);
         Drive("sr0", 2, "usb", kBlankCdR);
       },
       "/dev/sr0", "/dev/sdb"},
      {"a pressed disc is passed over",
       [] {
         Disk("sda", 0, "ata", 1ull << 30);
         Disk("sdb", 1, "usb", 1ull << 30);
         Drive("sr0", 2, "usb", kPressedCd);
       },
       "/dev/sdb", "/dev/sdb"},
      {"the last of two internal drives before an internal disk",
       [] {
         Disk("sda", 0, "ata", 1ull << 30);
         Drive("sr0", 1, "ata", kBlankCdR);
         Drive("sr1", 2, "ata", kBlankCdR);
       },
       "/dev/sr1", "/dev/sda"},
      {"a mounted disk never, a drive alone not for the log",
       [] {
         // The mount makes both choosers skip sdb. The quick export then falls back to the drive,
         // while the log export has nothing left.
         Disk("sdb", 1, "usb", 1ull << 30);
         ROOT_Mkdir("/mnt", 0755);
         ASSERT_EQ(Dev_Mount("/dev/sdb", "/mnt", kFsIndexAny), 0);
         Drive("sr0", 2, "usb", kBlankCdR);
       },
       "/dev/sr0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SIM_DisksClear();
    c.units();
    EXPECT_EQ(Chosen(), c.quick);
    EXPECT_EQ(Chosen(true), c.log);
    // Comes after both picks because the mount is what rules the disk out; the folder is then free
    // again for the next case.
    Dev_uMount("/mnt");
  }
}

// Model and node both count. The match ignores letter case and trailing text, so TRANSCEND DOM032M
// rev 2 is refused, yet the same module on /dev/hda passes.
TEST_F(quick_export, SystemFlashModuleIsRefused) {
  struct Case {
    const char* model;
    const char* dev;
    int want;
  } cases[] = {
      {"Transcend DOM032M", "/dev/sda", 0},
      {"TRANSCEND DOM032M rev 2", "/dev/sdc", 0},
      {"ACME 32MB ATA Flash Disk", "/dev/sda", 0},
      {"Transcend DOM032M", "/dev/hda", 1},  // not on a SCSI-class node
      {"USB DISK", "/dev/sda", 1},
  };
  for (const Case& c : cases) {
    tDevInfo d{};
    snprintf(d.model, sizeof d.model, "%s", c.model);
    snprintf(d.dev_path, sizeof d.dev_path, "%s", c.dev);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FastBurn_Dev_Is_Exportable(&d), c.want) << c.model << " " << c.dev;
    EXPECT_EQ(SyslogExport_Dev_Is_Exportable(&d), c.want) << c.model << " " << c.dev;
    const std::string log = testing::internal::GetCapturedStdout();
    // The capture spans both calls, so a refusal needs the message at least once, while an
    // exportable unit must leave both silent.
    EXPECT_EQ(Has(log, std::string("[") + c.model + "] on [" + c.dev + "] not exportable"), c.want == 0);
  }
}

TEST_F(quick_export, BuilderResults) {
  Record(2, 10, 100);
  const int32_t t = kQeT0 + 600;
  ent_local_db_struct e{};
  e.event_time = static_cast<uint32_t>(t);
  // File 100 covers the first hour, and the event at 600 seconds lies inside it, so it is both the
  // first and the last normal file of the event.
  e.start_normal_no = 100;
  e.end_normal_no = 100;
  e.event_no = 256;
  e.event_mask = 1;
  store_.AddEvent(0, 256, storetest::Frames(t - 3, 3), e);
  struct Case {
    const char* name;
    int64_t free_bytes;  // -1: no target at all
    // The two recorded hours end at kQeT0 + 7200, so a span starting at + 20000 finds nothing and
    // its size is zero.
    int32_t a, b;
    bool event;
    int want;
  } cases[] = {
      {"no device", -1, t, t + 60, false, kFbNoDevice},
      {"nothing recorded in the span", 1ll << 30, kQeT0 + 20000, kQeT0 + 20060, false, kFbSizeZero},
      {"an event larger than the target", 4 * static_cast<int64_t>(kQeMiB), 0, 0, true, kFbEventTooLarge},
      {"no free space", 0, t, t + 60, false, kFbNoSpace},
      {"a span that fits", 1ll << 30, t, t + 60, false, kFbReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoTargets();
    if (c.free_bytes >= 0) Disk("sdb", 1, "usb", static_cast<uint64_t>(c.free_bytes));
    Marks(c.a, c.b);
    if (c.event) {
      // The last field is the number under which the event was added to the store above.
      const tFastBurnEvent ev{t, 1, 0, 0, 0, 256};
      FastBurn_Set_Event_Info(0, &ev, __FILE__, __LINE__);
    } else {
      // An event that is held takes precedence over the marks, so a span case has to clear it
      // first.
      FastBurn_Set_Event_Info(0, nullptr, __FILE__, __LINE__);
    }
    EXPECT_EQ(FastBurn_Set_tExpInfo(0, sd_, 0), c.want);
    FastBurn_Clear_tExpInfo();
  }
}

TEST_F(quick_export, TrimmedSpanShowsItsNoticeForFiveSeconds) {
  // 360 MB an hour onto 400 MB free: the fitted end falls inside the span.
  Record(3, 10, 1000000);
  FrontEndOwns();
  // Three hours are 1,080 frames or 1.08 GB, more than the 419,430,400 bytes free, so the end is
  // trimmed. The 600 second span is about 61 MB and fits whole.
  struct Case {
    int32_t b;
    int64_t wait_ms;
    bool notice;
  } cases[] = {
      {kQeT0 + 3 * 3600 - 1, 5000, true},
      {kQeT0 + 600, 0, false},
  };
  for (const Case& c : cases) {
    NoTargets();
    Disk("sdb", 1, "usb", 400 * kQeMiB);
    Marks(kQeT0, c.b);
    // Texts from the case before would otherwise let its notice count for this one.
    sent_.clear();
    const int64_t t0 = CLK_MonoMs();
    EXPECT_EQ(FastBurn_Set_tExpInfo(0, sd_, 0), kFbReady);
    // The clock is faked, so the notice's five seconds are measured exactly and cost no real time.
    EXPECT_EQ(CLK_MonoMs() - t0, c.wait_ms);
    bool notice = false;
    for (const osdtest::Sent& s : sent_) notice |= Has(s.text, "Selected interval exceeds available\ndevice size.");
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(sent_.back().text, "(none)");  // the screen is left clear
    const tExpInfo* r = FastBurn_Get_tExpInfo();
    // eRealTime stays 0 unless the end had to be trimmed, so it doubles as the sign that a notice
    // was due.
    EXPECT_EQ(r->eRealTime != 0, c.notice);
    FastBurn_Clear_tExpInfo();
  }
}

TEST_F(quick_export, RequestFields) {
  Record(1, 10, 100);
  const int32_t t = kQeT0 + 600;
  struct Case {
    const char* name;
    int kind;  // 0 span, 1 event, 2 archive
    bool rewritable_disc;
    bool vehicle;
    uint32_t data_type, reverse, channels, erase, gps;
  } cases[] = {
      {"span on a disk", 0, false, false, kExpDataNormal, 0, 0xF, 0, 0},
      {"event from a vehicle", 1, false, true, kExpDataEvent, 0, 0xF, 0, 3},
      {"archive onto a rewritable disc", 2, true, false, kExpDataNormal, 1, 0xF, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoTargets();
    if (c.rewritable_disc)
      Drive("sr0", 2, "usb", kCdRw);
    else
      Disk("sdb", 1, "usb", 1ull << 30);
    sd_->vehicle_power = c.vehicle;
    sd_->first_ide_letter = 'c';
    // Five seconds after mark A, so sTime tells which source was used: t + 5 for the event, t for
    // the marks. Both are set in each case, and the event wins.
    const tFastBurnEvent ev{t + 5, 1, 0, 0, 0, 7};
    FastBurn_Set_Event_Info(0, c.kind == 1 ? &ev : nullptr, __FILE__, __LINE__);
    Marks(t, t + 60);
    if (c.kind == 2) sd_->mon[0].win_cnt[0] = 1;  // the archive takes every channel whatever is shown
    FastBurn_Set_tExpInfo(0, sd_, c.kind == 2);
    // The count is put back as soon as the request is built, so the single window affects the
    // archive case only.
    sd_->mon[0].win_cnt[0] = 4;
    const tExpInfo* r = FastBurn_Get_tExpInfo();
    EXPECT_EQ(r->DataType, c.data_type);
    EXPECT_EQ(r->bReverse, c.reverse);
    // One bit per channel: 0xF is channels 0 to 3, the four the unit has.
    EXPECT_EQ(r->sChannel, c.channels);
    EXPECT_EQ(r->bErase, c.erase);
    EXPECT_EQ(r->GpsTrackMask, c.gps);
    EXPECT_EQ(r->SigType, 2u);
    EXPECT_EQ(r->ExpFormat, uint32_t{kExpFormatDrv});
    EXPECT_EQ(r->bAudio, 1u);
    EXPECT_EQ(r->bFrame, 1u);
    EXPECT_EQ(r->bLocation, 2u);
    EXPECT_EQ(r->LimitSizeExport, 1u);
    EXPECT_GT(r->LimitSize, 0);
    EXPECT_EQ(r->bVidWid, 720u);
    EXPECT_EQ(r->bVidHGHT, 240u);
    EXPECT_EQ(r->FirstDiskLetter, 'c');
    EXPECT_STREQ(r->DevInfo.dev_path, c.rewritable_disc ? "/dev/sr0" : "/dev/sdb");
    // The request carries the lists by name, not as open files: they exist on disk while both
    // descriptors are -1.
    EXPECT_EQ(r->NormalListFd, -1);
    EXPECT_EQ(r->EventListFd, -1);
    // Made under the root, never in the working folder.
    EXPECT_TRUE(std::filesystem::exists(ROOT_Path(r->NormalList))) << r->NormalList;
    EXPECT_TRUE(std::filesystem::exists(ROOT_Path(r->EventList))) << r->EventList;
    if (c.kind == 1) {
      EXPECT_EQ(r->sTime, t + 5);
      EXPECT_EQ(r->eTime, t + 5);
      // A single event is passed as a list of one entry with that entry selected. The ASSERTs stop
      // the test before a null list is read.
      ASSERT_EQ(r->Arraysize, 1);
      ASSERT_TRUE(r->pAlmList && r->Selected);
      EXPECT_EQ(memcmp(r->pAlmList, &ev, sizeof ev), 0);
      EXPECT_EQ(*r->Selected, 1u);
    } else {
      EXPECT_EQ(r->sTime, t);
      EXPECT_EQ(r->Arraysize, 0);
      EXPECT_EQ(r->pAlmList, nullptr);
    }
    // The names are copied first because r points at the shared request that the next call clears.
    const std::string normal = ROOT_Path(r->NormalList), event = ROOT_Path(r->EventList);
    FastBurn_Clear_tExpInfo();
    EXPECT_FALSE(std::filesystem::exists(normal));
    EXPECT_FALSE(std::filesystem::exists(event));
  }
}

TEST_F(quick_export, ChannelsOfTheScreen) {
  Record(1, 10, 100);
  Disk("sdb", 1, "usb", 1ull << 30);
  MonDesc& m = sd_->mon[0];
  uint8_t two[2] = {2, 7};  // channel 8 is beyond the unit's four
  m.ch_list[0] = two;
  m.win_cnt[0] = 2;
  Marks(kQeT0 + 10, kQeT0 + 20);
  FastBurn_Set_tExpInfo(0, sd_, 0);
  // List entry 2 sets bit 2, which is 0x4; entry 7 adds no bit because total_chnr is 4.
  EXPECT_EQ(FastBurn_Get_tExpInfo()->sChannel, 0x4u);
  FastBurn_Clear_tExpInfo();
  // A window picked out of a large layout: the playback positions count.
  sd_->win_select = 1;
  const uint8_t saved[8] = {m.pb_ch[0], m.pb_ch[1], m.pb_ch[2], m.pb_ch[3],
                            m.pb_ch[4], m.pb_ch[5], m.pb_ch[6], m.pb_ch[7]};
  // Positions holding 0xFF add nothing; 1 and 3 set bits 1 and 3, so the mask is 0x2 + 0x8 = 0xA.
  const uint8_t pb[8] = {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  memcpy(m.pb_ch, pb, sizeof pb);
  FastBurn_Set_tExpInfo(0, sd_, 0);
  EXPECT_EQ(FastBurn_Get_tExpInfo()->sChannel, 0xAu);
  // TearDown does not restore pb_ch, so the test has to.
  memcpy(m.pb_ch, saved, sizeof saved);
  // The array two lives only in this test body, so the layout must stop pointing at it before the
  // body ends.
  m.ch_list[0] = order_;
  m.win_cnt[0] = 4;
}

TEST_F(quick_export, MarksBefore2000AndTheDataLifetime) {
  Record(1, 10, 100);
  Disk("sdb", 1, "usb", 1ull << 30);
  Marks(1000, 1060);
  FastBurn_Set_tExpInfo(0, sd_, 0);
  sram_struct a{}, b{};
  FastBurn_Get_TimeA_Info(&a);
  FastBurn_Get_TimeB_Info(&b);
  // 946684800 is 2000-01-01 00:00:00 UTC. Building the request raises both stored marks to it.
  EXPECT_EQ(a.rec_time_t, 946684800u);
  EXPECT_EQ(b.rec_time_t, 946684800u);
  EXPECT_EQ(FastBurn_Get_tExpInfo()->sTime, 1000);  // the request keeps what it read
  EXPECT_EQ(FastBurn_Get_tExpInfo()->eTime, 1060);
  Marks(1000, kQeT0);
  // Passing no mark for A must leave mark B as it was.
  FastBurn_Set_TimeA_Info(nullptr, 1);
  FastBurn_Get_TimeB_Info(&b);
  EXPECT_EQ(b.rec_time_t, static_cast<uint32_t>(kQeT0));
  FastBurn_Clear_tExpInfo();
  // One day of data lifetime: both ends are raised to its start.
  wr_be16(pCfg->raw, kCfgLifetime, CFG_LifetimeWord(0, 1));
  Marks(kQeT0, kQeT0 + 60);
  FastBurn_Set_tExpInfo(0, sd_, 0);
  // The marks lie far before the lifetime, so both ends land on 1699913600 and the span shrinks to
  // a single instant instead of being reversed.
  EXPECT_EQ(FastBurn_Get_tExpInfo()->sTime, kQeNow - 86400);
  EXPECT_EQ(FastBurn_Get_tExpInfo()->eTime, kQeNow - 86400);
}

TEST_F(quick_export, ArchiveKeepsTheNewestPart) {
  // 20 hours of 360 MB each onto a 4 GB target; the backward estimate
  // sizes whole files by their images, here sparse.
  Record(20, 10, 1000000);
  for (uint64_t no = 100; no < 120; ++no) {
    char img[128];
    STORE_ImagePath(img, sizeof img, storetest::MountPoint(0).c_str(), false, no);
    // 360 frames of 1,000,000 bytes make 360,000,000, so the image length agrees with the sizes
    // planted in the index.
    ASSERT_EQ(ROOT_Truncate(img, 360000000), 0);
  }
  Disk("sdb", 1, "usb", 4ull << 30);
  // Frames are ten seconds apart, so the last one lies ten seconds before the end of the twentieth
  // hour.
  const int32_t first = kQeT0, last = kQeT0 + 20 * 3600 - 10;
  FastBurn_Set_Event_Info(0, nullptr, __FILE__, __LINE__);
  FastBurn_Set_Time_Span(first, last);
  ASSERT_EQ(FastBurn_Set_tExpInfo(0, sd_, 1), kFbReady);
  tExpInfo* r = FastBurn_Get_tExpInfo();
  // Here the start is what gets trimmed, so sRealTime is set, as eRealTime is for a span cut at
  // its end.
  ASSERT_NE(r->sRealTime, 0);
  FastBurn_OSD_Display_Export_Info(r, 0, sd_);
  // 4 GiB holds just under 12 of the 20 hours, so the start must move by about 8; the check asks
  // only for more than 4 and leaves room for how the estimate rounds.
  EXPECT_GT(r->sTime, first + 4 * 3600);
  EXPECT_EQ(r->eTime, last);
  EXPECT_LE(r->EstSize, 4ull << 30);
  time_t from = r->sTime;
  // Plain UTC is enough for the expected text because SetUp chose zone index 0 without daylight
  // saving.
  struct tm tm {};
  gmtime_r(&from, &tm);
  char want[64];
  snprintf(want, sizeof want, "From:   %04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_TRUE(Has(Screen(), want)) << want << "\n" << Screen();
}

TEST_F(quick_export, ConfirmationText) {
  using uitime::At;
  const time_t summer = At(2020, 7, 1, 13, 5, 9), winter = At(2020, 1, 2, 0, 0, 0);
  struct Case {
    const char* name;
    // The cases show what the bits select: 0x10, 0x20 and 0x40 print 2 January 2020 as 2020/01/02,
    // 01/02/2020 and 02/01/2020. 0x100 adds AM or PM, with midnight as AM12 and noon as PM12, and
    // 0x2000 puts the time first.
    uint32_t display;
    // With daylight saving on, S or W precedes the date, and the summer time moves one hour on,
    // from 13:05:09 to 14:05:09.
    bool dst;
    time_t from;
    // Up to and including 1 GiB the size is shown in whole MB, so 1 GiB reads 1024MB; one byte
    // more switches to GB with two decimals.
    uint64_t size;
    uint32_t erase;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing to write", 0x10, false, winter, 0, 0, {"Exported Required Size = 0MB", "From:   2020/01/02 00:00:00"}},
      {"one MiB", 0x10 | 0x100, false, winter, kQeMiB, 0, {"= 1MB", "From:   2020/01/02 AM12:00:00"}},
      {"one GiB", 0x20 | 0x100, false, winter + 12 * 3600, 1ull << 30, 0, {"= 1024MB", "From:   01/02/2020 PM12:00:00"}},
      {"one byte more", 0x40 | 0x100, false, winter + 13 * 3600, (1ull << 30) + 1, 0,
       {"= 1.00GB", "From:   02/01/2020 PM01:00:00"}},
      {"time first", 0x10 | 0x2000, false, winter, 3 * kQeMiB, 0, {"= 3MB", "From:   00:00:00 2020/01/02"}},
      {"in summer", 0x10, true, summer, 0, 0, {"From: S 2020/07/01 14:05:09"}},
      {"in winter", 0x10, true, winter, 0, 0, {"From: W 2020/01/02 00:00:00"}},
      {"a disc to erase", 0x10, false, winter, 0, 1, {"All data on the disc will be erased"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wr_be32(pCfg->raw, kCfgDateTime, c.display);
    wr_be16(pCfg->raw, kCfgDstFlags, c.dst ? 1 : 0);
    wr_be32(pCfg->raw, kCfgDstStartRule, uitime::kEuStart);
    wr_be32(pCfg->raw, kCfgDstEndRule, uitime::kEuEnd);
    DVR_SetDstCacheYear(0);
    tExpInfo r{};
    r.DataType = kExpDataNormal;
    r.sTime = static_cast<int32_t>(c.from);
    r.eTime = static_cast<int32_t>(c.from + 60);
    r.EstSize = c.size;
    r.bErase = c.erase;
    // The label takes 16 of the 35 columns, which leaves 19 letters, A to S; a T on the screen
    // would mean the cut is wrong.
    snprintf(r.DevInfo.model, sizeof r.DevInfo.model, "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Text from the case before would otherwise satisfy or break the searches below.
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    ASSERT_EQ(FastBurn_OSD_Display_Export_Info(&r, 0, sd_), 0);
    const std::string s = Screen();
    EXPECT_TRUE(Has(s, "qoBurn Confirmation")) << s;
    EXPECT_TRUE(Has(s, "Selected Device:ABCDEFGHIJKLMNOPQRS")) << s;  // cut to 35 with its label
    EXPECT_FALSE(Has(s, "RST")) << s;
    EXPECT_TRUE(Has(s, "Real Export Range:")) << s;
    EXPECT_TRUE(Has(s, "ENTER: YES      ESC: NO")) << s;
    EXPECT_EQ(Has(s, "All data on the disc will be erased"), c.erase != 0) << s;
    for (const std::string& w : c.want) EXPECT_TRUE(Has(s, w)) << w << "\n" << s;
  }
}

TEST_F(quick_export, ConfirmationOfAnEvent) {
  wr_be32(pCfg->raw, kCfgDateTime, 0x10);
  tFastBurnEvent ev{static_cast<int32_t>(uitime::At(2020, 1, 2, 3, 4, 5)), 1, 1, 0, 0, 9};
  tExpInfo r{};
  r.DataType = kExpDataEvent;
  r.pAlmList = &ev;
  r.Arraysize = 1;
  // The offset of one hour is added for display, so 03:04:05 is shown as 04:04:05.
  r.TzOffset = 3600;
  r.EstSize = 5 * kQeMiB;
  ASSERT_EQ(FastBurn_OSD_Display_Export_Info(&r, 0, sd_), 0);
  const std::string s = Screen();
  EXPECT_TRUE(Has(s, "Export Event Info:")) << s;
  // Channels are counted from 0 in the event and from 1 on the screen, so channel 1 appears as
  // CH02.
  const std::string line = std::string("  2020/01/02 04:04:05  CH02 ") + GetEventTypeText(0, 1, 0);
  EXPECT_TRUE(Has(s, line)) << line << "\n" << s;
  EXPECT_FALSE(Has(s, "Real Export Range")) << s;
}

TEST_F(quick_export, ModeAndStateLine) {
  struct Step {
    int op, value;
    uint32_t win_select;
    int mode;
    const char* line;  // in status slot 2; "" none of ours
    uint32_t icon_a, icon_b;
  } steps[] = {
      {kFbModeSet, 1, 0, 1, "qoBurn TimeA", 1, 1},
      {kFbModeInc, 0, 0, 2, "qoBurn TimeB", 1, 2},
      {kFbModeGet, 0, 0, 2, "qoBurn TimeB", 1, 2},
      {kFbModeDec, 0, 0, 1, "qoBurn TimeA", 1, 1},
      {kFbModeDec, 0, 0, 0, "", 0, 0},
      {kFbModeDec, 0, 0, 0, "", 0, 0},  // below 0 reads as 0
      {kFbModeInc, 0, 0, 0, "", 0, 0},  // back from -1 to 0
      {kFbModeSet, 2, 1, 2, "qoBurn Off", 0, 0},
      {kFbModeRedisplay, 0, 0, 2, "qoBurn TimeB", 1, 2},
  };
  // The steps form one sequence, as the mode carries over. The third decrement takes it from 0 to
  // -1, which reads as 0, so the increment after it only returns to 0 and not to 1.
  for (const Step& st : steps) {
    // With a window selected the line says Off and both icons go out, yet the mode stays 2; the
    // redisplay without a selection brings TimeB back.
    sd_->win_select = st.win_select;
    EXPECT_EQ(FastBurn_Set_Mode(0, st.op, st.value), st.mode) << st.op;
    const std::string s = Screen();
    if (*st.line)
      EXPECT_TRUE(Has(s, st.line)) << st.line << "\n" << s;
    else
      EXPECT_FALSE(Has(s, "qoBurn")) << s;
    const GuiStatusBlock g = DVR_GetGuiStatus();
    EXPECT_EQ(g.indicator[6], st.icon_a) << st.op;
    EXPECT_EQ(g.indicator[7], st.icon_b) << st.op;
  }
  FastBurn_OSD_Display_State(0, sd_, 1, 109);
  EXPECT_TRUE(Has(Screen(), "qoBurn Off"));
}

TEST_F(quick_export, ClearingTheEventEndsTheMarks) {
  // Every field is nonzero, so one that is lost on the way shows up in the comparison.
  const tFastBurnEvent ev{kQeT0, 4, 2, 1, 0x8005, 77};
  ASSERT_EQ(FastBurn_Set_Event_Info(0, &ev, __FILE__, __LINE__), 0);
  tFastBurnEvent got{};
  EXPECT_EQ(FastBurn_Get_Event_Info(&got), 1);
  EXPECT_EQ(memcmp(&got, &ev, sizeof ev), 0);
  // Without a buffer the call returns the event's second field, here 4, instead of 1; with no
  // event held it returns -1 either way.
  EXPECT_EQ(FastBurn_Get_Event_Info(nullptr), 4);
  FastBurn_Set_Mode(0, kFbModeSet, 2);
  FastBurn_Set_Event_Info(0, nullptr, __FILE__, __LINE__);
  EXPECT_EQ(FastBurn_Set_Mode(0, kFbModeGet, 0), 0);
  EXPECT_FALSE(Has(Screen(), "qoBurn"));
  EXPECT_EQ(FastBurn_Get_Event_Info(&got), -1);
  const tFastBurnEvent zero{};
  // A failed read also zeroes the caller's buffer, so no old event is left in it.
  EXPECT_EQ(memcmp(&got, &zero, sizeof zero), 0);
  EXPECT_EQ(FastBurn_Get_Event_Info(nullptr), -1);
  // Without an event, clearing leaves the marks alone.
  FastBurn_Set_Mode(0, kFbModeSet, 1);
  FastBurn_Set_Event_Info(0, nullptr, __FILE__, __LINE__);
  EXPECT_EQ(FastBurn_Set_Mode(0, kFbModeGet, 0), 1);
}

TEST_F(quick_export, TheRowsCarryTheEventAsSixWords) {
  EXPORT_InstallOps();
  // The fourth word packs two 16-bit halves, 0x0001 low and 0x8003 high, so a row that swapped or
  // dropped a half would fail the comparison.
  const int32_t words[6] = {kQeT0, 2, 3, 0x0001 | 0x8003 << 16, 41, 0};
  // The event goes in through one table and comes out through another, which shows that both reach
  // the same held event.
  ASSERT_EQ(CORE_PbUiOps()->FastBurn_Set_Event_Info(0, words), 0);
  int32_t out[6] = {};
  EXPECT_EQ(UI_ExportOps()->FastBurn_Get_Event_Info(out), 1);
  EXPECT_EQ(memcmp(out, words, sizeof words), 0);
  EXPECT_EQ(UI_ExportOps()->FastBurn_Get_Event_Info(nullptr), 2);
  CORE_PbUiOps()->FastBurn_Set_Event_Info(0, nullptr);
  EXPECT_EQ(UI_ExportOps()->FastBurn_Get_Event_Info(out), -1);
  EXPECT_EQ(out[0], 0);
  // The tables are global, so they are reset for the tests that follow.
  UI_ResetExportOps();
  CORE_ResetPbUiOps();
  CORE_ResetStartupUpOps();
  PEX_ResetOps();
  MAIL_ResetUpOps();
}

TEST_F(quick_export, VoiceAlarmSpan) {
  wr_be16(pCfg->raw, kCfgLifetime, CFG_LifetimeWord(0, 1));
  // The lifetime starts at lt; t lies 100 seconds later so that the first three cases are not
  // touched by its cut.
  const int32_t lt = kQeNow - 86400, t = lt + 100;
  // Ten seconds is the longest clip. At eleven the call returns -1, yet the request holds the end
  // cut to t + 10. Swapped marks are put in order, and ends before the lifetime are raised to lt,
  // so -30 and -20 both become lt and still return 0.
  struct Case {
    const char* name;
    int32_t a, b;
    int want;
    int32_t s, e;
  } cases[] = {
      {"ten seconds", t, t + 10, 0, t, t + 10},
      {"eleven seconds", t, t + 11, -1, t, t + 10},
      {"swapped", t + 5, t, 0, t, t + 5},
      {"start before the lifetime", lt - 3, lt + 4, 0, lt, lt + 4},
      {"both before the lifetime", lt - 30, lt - 20, 0, lt, lt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Marks(c.a, c.b);
    EXPECT_EQ(FastBurn_Set_tExpInfo_VoiceAlram(sd_, 3), c.want);
    const tExpInfo* r = FastBurn_Get_tExpInfo();
    EXPECT_EQ(r->sTime, c.s);
    EXPECT_EQ(r->eTime, c.e);
    EXPECT_EQ(r->DataType, 1u);
    EXPECT_EQ(r->SigType, 0u);
    EXPECT_EQ(r->bAudio, 1u);
    // The second argument of the call is passed through to the request unchanged.
    EXPECT_EQ(r->DeterrentNo, 3);
    EXPECT_EQ(r->ChannelCount, 4);
    EXPECT_TRUE(std::filesystem::exists(ROOT_Path(r->NormalList)));
    FastBurn_Clear_tExpInfo();
  }
}

}  // namespace
