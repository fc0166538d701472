// RAW, AVI and native-copy exports of encoded stores read back by real
// peers (ffprobe, cmp, xmllint), and the files beside them: readme.txt and
// the GPS tracks.
#include <gtest/gtest.h>

#include <sstream>

#include "export/export_avi_gen.h"
#include "export/export_install.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "ui/pos_text.h"
#include "export_store.h"

namespace {

using exptest::Encoded;
using exptest::Plain;
using exptest::XFrame;

// With "-v error" anything on stderr is a real complaint, which lets Stream demand that it be
// empty.
testutil::RunResult Ffprobe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::Run(argv, {}, 120000);
}

// "key=value" lines of ffprobe's first video (or audio) stream.
std::string Stream(const std::string& file, const char* sel, const char* entries, const char* format = nullptr) {
  std::vector<std::string> a;
  // A raw elementary stream has no container to identify it, so the caller names the demuxer. For
  // AVI files the format stays null and ffprobe detects it.
  if (format) a.insert(a.end(), {"-f", format});
  // -count_frames makes ffprobe decode the stream, so nb_read_frames is what could be decoded and
  // not a number taken from a header. nw=1 drops the section wrappers and leaves bare key=value
  // lines.
  a.insert(a.end(), {"-count_frames", "-select_streams", sel, "-show_entries", std::string("stream=") + entries,
                     "-of", "default=nw=1", file});
  const testutil::RunResult r = Ffprobe(a);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // ffprobe can exit with 0 after decode errors, so the exit code alone would let a damaged stream
  // pass.
  EXPECT_EQ(r.err, "") << file;
  return r.out;
}

std::vector<XFrame> Interleave(std::vector<XFrame> a, const std::vector<XFrame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // The sort has to be stable: many frames share one second, and predicted frames decode only in
  // their coded order. On equal times the frames of a come before those of b.
  std::stable_sort(a.begin(), a.end(), [](const XFrame& x, const XFrame& y) { return x.t < y.t; });
  return a;
}

class export_gen : public ::testing::Test {
 protected:
  exptest::ExportStore s_;
};

TEST_F(export_gen, RawChannelStreamsReadBack) {
  std::vector<XFrame> h264 = Encoded(kSimH264, kPesH264, 0, 1000, 10);
  std::vector<XFrame> mp4 = Encoded(kSimMpeg4, kPesMpeg4, 1, 1000, 10);
  std::vector<XFrame> f = Interleave(h264, mp4);
  // Channel numbers count from 0 here, so 16 is channel 17. It is selected by bit 16 of the mask
  // below and still gets no raw file.
  f.push_back(Plain(1002, 16, 64));  // channel 17
  XFrame tiny = Plain(1003, 0, 0);
  // If this frame were written, channel 1 would no longer read back as ten clean frames.
  tiny.video.resize(20);  // shorter than its stream header
  f.push_back(tiny);
  s_.File(0, 300, f);
  // Bits 0, 1, 2 and 16 are set: channels 1, 2, 3 and 17.
  s_.info.sChannel = 0x10007;  // channel 3 has no frames
  ASSERT_EQ(EXP_GenRaw(&s_.info), 0);
  EXPECT_FALSE(s_.Exists("NORMAL/ch17-01.raw"));
  EXPECT_FALSE(s_.Exists("NORMAL/ch03-01.raw"));
  // A RAW export of the normal span leaves no readme, unlike the AVI and DRV ones.
  EXPECT_FALSE(s_.Exists("NORMAL/readme.txt"));
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-01.raw"), "v:0", "codec_name,nb_read_frames", "h264"),
            "codec_name=h264\nnb_read_frames=10\n");
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch02-01.raw"), "v:0", "codec_name,nb_read_frames", "m4v"),
            "codec_name=mpeg4\nnb_read_frames=10\n");
}

TEST_F(export_gen, AviPerChannelWithAudioAndCaptions) {
  std::vector<XFrame> h264 = Encoded(kSimH264, kPesH264, 0, 1000, 20);
  // Channel 1 carries its size with each frame, since H.264 without one gets no AVI.
  for (XFrame& x : h264) x.w = 176, x.h = 144, x.title = "LOBBY";
  // MPEG-4 and JPEG without a stored size: parsed from their key frames.
  std::vector<XFrame> mp4 = Encoded(kSimMpeg4, kPesMpeg4, 1, 1000, 20);
  std::vector<XFrame> jpg = Encoded(kSimMjpeg, kPesJpeg, 2, 1000, 10, 320, 240);
  // The channel starts mid-group: its first key frame opens the file.
  std::vector<XFrame> lead = Encoded(kSimMpeg4, kPesMpeg4, 1, 999, 3);
  // Dropping the first of the three frames removes the key frame, so channel 2 starts with two
  // frames that cannot be decoded alone. The export has to skip them, which is why 20 frames are
  // expected below and not 22.
  mp4.insert(mp4.begin(), lead.begin() + 1, lead.end());
  std::vector<XFrame> f = Interleave(Interleave(h264, mp4), jpg);
  // Only channel 1's frames get audio, a whole 16 KiB block each; mask 0 means that no slot was
  // dropped.
  for (XFrame& x : f)
    if (x.ch == 0) x.audio.assign(16384, 0xD5), x.mask = 0;
  s_.File(0, 300, f);
  s_.info.bAudio = 1;
  ASSERT_EQ(EXP_GenAvi(&s_.info), 0);
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-01.avi"), "v:0", "codec_name,width,height,nb_read_frames"),
            "codec_name=h264\nwidth=176\nheight=144\nnb_read_frames=20\n");
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-01.avi"), "a:0", "codec_name"), "codec_name=pcm_alaw\n");
  const std::string mp4_out = Stream(s_.Host("NORMAL/ch02-01.avi"), "v:0", "codec_name,width,height,nb_read_frames");
  // The size comes from the stream itself, as no width or height was set on these frames.
  EXPECT_EQ(mp4_out, "codec_name=mpeg4\nwidth=176\nheight=144\nnb_read_frames=20\n");
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch03-01.avi"), "v:0", "codec_name,width,height,nb_read_frames"),
            "codec_name=mjpeg\nwidth=320\nheight=240\nnb_read_frames=10\n");
  // The caption stream carries the title and the time text.
  EXPECT_NE(s_.Out("NORMAL/ch01-01.avi").find("[LOBBY] - T1:1000"), std::string::npos);
  EXPECT_TRUE(s_.Exists("NORMAL/readme.txt"));
}

TEST_F(export_gen, AviNewPartsAndUnparsedH264) {
  std::vector<XFrame> a = Encoded(kSimH264, kPesH264, 0, 1000, 10, 176, 144);
  // The same channel changes picture size at 1002. An AVI stream has one size, so the export must
  // close part 01 and open part 02.
  std::vector<XFrame> b = Encoded(kSimH264, kPesH264, 0, 1002, 10, 352, 288);
  for (XFrame& x : a) x.w = 176, x.h = 144;
  for (XFrame& x : b) x.w = 352, x.h = 288;
  std::vector<XFrame> bare = Encoded(kSimH264, kPesH264, 1, 1000, 10);  // no stored size
  s_.File(0, 300, Interleave(Interleave(a, b), bare));
  ASSERT_EQ(EXP_GenAvi(&s_.info), 0);
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-01.avi"), "v:0", "width,nb_read_frames"), "width=176\nnb_read_frames=10\n");
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-02.avi"), "v:0", "width,nb_read_frames"), "width=352\nnb_read_frames=10\n");
  // A channel whose size is neither stored nor parsed makes no file at all, and the call still
  // succeeds for the other channel.
  EXPECT_FALSE(s_.Exists("NORMAL/ch02-01.avi"));
}

TEST_F(export_gen, AviFullPartContinuesInTheNext) {
  std::vector<XFrame> f;
  for (int gop = 0; gop < 3; ++gop) {
    // Each group is encoded separately and so opens with its own key frame, at 1000, 1001 and
    // 1002.
    std::vector<XFrame> g = Encoded(kSimH264, kPesH264, 0, 1000 + gop, 10, 176, 144, 10);
    f.insert(f.end(), g.begin(), g.end());
  }
  for (XFrame& x : f) x.w = 176, x.h = 144;
  s_.File(0, 300, f);
  // Twenty chunks are ten frames, the whole first group. The second group's key frame still goes
  // into part 01, and its other nine frames are lost because part 02 can only open on a key frame:
  // 11 + 10 of the 30 frames remain.
  AVI_SetMaxChunks(20);  // a frame is a video and a caption chunk
  const int rc = EXP_GenAvi(&s_.info);
  // Set back before the assert, which leaves the test on failure and would otherwise keep the
  // small limit for the tests that follow.
  AVI_SetMaxChunks(0);
  ASSERT_EQ(rc, 0);
  // The eleventh frame fills the first part; the next starts at the third
  // group's key frame.
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-01.avi"), "v:0", "nb_read_frames"), "nb_read_frames=11\n");
  EXPECT_EQ(Stream(s_.Host("NORMAL/ch01-02.avi"), "v:0", "nb_read_frames"), "nb_read_frames=10\n");
  EXPECT_FALSE(s_.Exists("NORMAL/ch01-03.avi"));
}

TEST_F(export_gen, EventPartsInTheirFolder) {
  std::vector<XFrame> pre = Encoded(kSimH264, kPesH264, 0, 998, 10);
  std::vector<XFrame> post = Encoded(kSimH264, kPesH264, 0, 1000, 10);
  for (XFrame& x : pre) x.w = 176, x.h = 144;
  for (XFrame& x : post) x.w = 176, x.h = 144;
  // The frames from the event time on are in the normal store; those before it go into the event's
  // own file below. Each source becomes one part, so 01 holds the lead-up and 02 the event.
  s_.File(0, 300, post);
  ent_local_db_struct e{};
  e.event_time = 1000;
  e.end_time = 1005;
  e.start_normal_no = 300;
  e.end_normal_no = 300;
  std::vector<ent_list_row> rows = {s_.Event(0, 256, pre, e, 0)};
  // One flag per row of the event list, not a row index.
  std::vector<uint32_t> sel = {1};
  s_.info.DataType = kExpDataEvent;
  s_.info.pAlmList = rows.data();
  s_.info.Selected = sel.data();
  s_.info.Arraysize = 1;
  s_.info.sChannel = 1;
  ASSERT_EQ(EXP_GenRaw(&s_.info), 0);
  for (const char* part : {"EVENT/0001/ch01-01.raw", "EVENT/0001/ch01-02.raw"})
    EXPECT_EQ(Stream(s_.Host(part), "v:0", "nb_read_frames", "h264"), "nb_read_frames=10\n") << part;
  EXPECT_TRUE(s_.Exists("EVENT/readme.txt"));
  // The AVI export runs on the same request and writes its parts beside the raw ones.
  ASSERT_EQ(EXP_GenAvi(&s_.info), 0);
  for (const char* part : {"EVENT/0001/ch01-01.avi", "EVENT/0001/ch01-02.avi"})
    EXPECT_EQ(Stream(s_.Host(part), "v:0", "nb_read_frames"), "nb_read_frames=10\n") << part;
  // Two sources of ten frames each give two parts and no more.
  EXPECT_FALSE(s_.Exists("EVENT/0001/ch01-03.avi"));
}

TEST_F(export_gen, AviEraseOnlyMakesNothing) {
  s_.info.bErase = 1;
  // With an empty span and only the erase flag set there is nothing to generate: the call fails
  // and leaves no folder behind.
  s_.info.sTime = s_.info.eTime = 0;
  EXPECT_EQ(EXP_GenAvi(&s_.info), -1);
  EXPECT_FALSE(s_.Exists("NORMAL"));
}

TEST_F(export_gen, NativeCopyKeepsTheStoresFiles) {
  s_.File(0, 300, {Plain(1000, 0, 40), Plain(1001, 0, 40)});
  // This file is wanted twice, by the normal span that ends at 1010 and by the event that starts
  // in file 301.
  s_.File(0, 301, {Plain(1010, 0, 40)});
  s_.File(1, 600, {Plain(1020, 1, 40)});
  ent_local_db_struct e{};
  e.event_time = 1011;
  e.end_time = 1021;
  e.start_normal_no = 301;
  // The event runs from file 301 on the first disk to file 600 on the second, so the copy has to
  // follow it across disks.
  e.end_normal_no = 600;
  std::vector<ent_list_row> rows = {s_.Event(0, 256, {Plain(1009, 0, 40)}, e, 0)};
  std::vector<uint32_t> sel = {1};
  s_.info.DataType = kExpDataNormal | kExpDataEvent;
  s_.info.sTime = 1000;
  s_.info.eTime = 1010;
  s_.info.pAlmList = rows.data();
  s_.info.Selected = sel.data();
  s_.info.Arraysize = 1;
  // A fixed 1 MiB estimate makes the percentage below computable from the copied sizes.
  s_.info.EstSize = 1 << 20;
  ASSERT_EQ(EXP_GenDvr(&s_.info), 0);
  // Left is the path in the store with its disk's mount point, right the path in the export. The
  // mount point is dropped, so files of both disks end up in one tree.
  const std::pair<const char*, const char*> copies[] = {
      {"/ext_000/INDEX/DIR00000001/LOCAL_DB.db", "INDEX/DIR00000001/LOCAL_DB.db"},
      {"/ext_000/INDEX/DIR00000001/IDX0000000300.idx", "INDEX/DIR00000001/IDX0000000300.idx"},
      {"/ext_000/IMAGE/DIR00000001/IMG0000000300.dvr", "IMAGE/DIR00000001/IMG0000000300.dvr"},
      {"/ext_000/IMAGE/DIR00000001/IMG0000000301.dvr", "IMAGE/DIR00000001/IMG0000000301.dvr"},
      {"/ext_000/PRE_INDEX/DIR00000001/ENT_LOCAL_DB.db", "PRE_INDEX/DIR00000001/ENT_LOCAL_DB.db"},
      {"/ext_000/PRE_INDEX/DIR00000001/IDX0000000256.idx", "PRE_INDEX/DIR00000001/IDX0000000256.idx"},
      {"/ext_000/PRE_IMAGE/DIR00000001/IMG0000000256.dvr", "PRE_IMAGE/DIR00000001/IMG0000000256.dvr"},
      {"/ext_001/INDEX/DIR00000002/IDX0000000600.idx", "INDEX/DIR00000002/IDX0000000600.idx"},
      {"/ext_001/IMAGE/DIR00000002/IMG0000000600.dvr", "IMAGE/DIR00000002/IMG0000000600.dvr"},
  };
  for (const auto& [store, copy] : copies) {
    // cmp compares byte by byte and also fails when either file is absent or shorter, so exit code
    // 0 proves a complete copy.
    const testutil::RunResult r = testutil::Run({"/usr/bin/cmp", ROOT_Path(store), s_.Host(copy)});
    EXPECT_EQ(r.exit_code, 0) << copy << r.out << r.err;
  }
  // The bytes copied for the normal span and for the event are counted apart; both parts must have
  // added something.
  EXPECT_GT(s_.info.nEstSize, 0u);
  EXPECT_GT(s_.info.eEstSize, 0u);
  // The last pair's progress: all that was copied.
  EXPECT_EQ(EXP_GetPercentage(),
            static_cast<int>((s_.info.nEstSize + s_.info.eEstSize) * 100 / s_.info.EstSize % 100));
  EXPECT_GT(EXP_GetPercentage(), 0);
  EXPECT_FALSE(s_.Exists("readme.txt"));
}

TEST_F(export_gen, ReadmeNormalAndEvents) {
  snprintf(s_.info.ReadmeText, sizeof s_.info.ReadmeText, "Case 7");
  s_.info.sTime = 1000;
  s_.info.eTime = 2000;
  // Bits 0, 2 and 31 are set, which print as CH01, CH03 and CH32; the top bit checks that the last
  // channel is not lost.
  s_.info.sChannel = 0x80000005;
  std::vector<ent_list_row> rows = {{1100, 1, 2, 0, 0, 256}, {1200, 2, 0, 0, 0, 257}, {1300, 1, 4, 0, 0, 258}};
  // The middle event is left out, so the text must number the third row 0002 and give a total of
  // 2.
  std::vector<uint32_t> sel = {1, 0, 1};
  s_.info.pAlmList = rows.data();
  s_.info.Selected = sel.data();
  s_.info.Arraysize = 3;
  ROOT_Mkdir("/exp/r", 0755);
  ASSERT_EQ(EXP_TestGenReadme("/exp/r", &s_.info, kExpKindNormal), 0);
  EXPECT_EQ(s_.Out("r/readme.txt"),
            "--\r\nCase 7\r\n--\r\nStart Time : T3:1000\r\nEnd Time : T3:2000\r\n--\r\nSelected Channel :\r\n\t"
            "CH01 CH03 CH32 \r\n--\r\n");
  // The second call writes to the same path, and the exact match below shows that it replaces the
  // text instead of adding to it.
  ASSERT_EQ(EXP_TestGenReadme("/exp/r", &s_.info, kExpKindEvent), 0);
  const std::string alarm = GetEventTypeText(0, 1, 1);
  // Rows hold channels counted from 0, while the text counts from 1: 2 prints as 03 and 4 as 05.
  EXPECT_EQ(s_.Out("r/readme.txt"), "--\r\nCase 7\r\n--\r\nTotal Event Count = 0002\r\n"
                                    "--\r\n0001 :\r\nEvent Time : T3:1100\r\nEvent Type : " + alarm +
                                        "\r\nEvent Ch : 03\r\n"
                                        "--\r\n0002 :\r\nEvent Time : T3:1300\r\nEvent Type : " + alarm +
                                        "\r\nEvent Ch : 05\r\n--\r\n");
}

TEST_F(export_gen, GpsTracks) {
  // NMEA packs degrees and minutes together: 2503.0000 is 25 + 3/60 = 25.05 degrees, printed below
  // as 25.049999, and 12130.0000 is 121.5. The date 150324 is day, month, year and comes out as
  // 03/15/2024.
  const char* fix = "$GPRMC,083000,A,2503.0000,N,12130.0000,E,0.0,0.0,150324,,";
  // Status V marks a position without a valid fix, so this sentence must not add a track point.
  const char* nofix = "$GPRMC,083001,V,2503.0000,N,12130.0000,E,0.0,0.0,150324,,";
  struct Case {
    uint32_t mask;
    // Bit 0 asks for the WayPointPlus file and bit 1 for the KML; 4 makes neither, nor a GPX file.
    bool wpp, kml;
  } cases[] = {{4, false, false}, {1, true, false}, {3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // Clears the previous case's folder, so that a track file found below was written by this
    // case.
    testutil::RunResult rm = testutil::Run({"/bin/rm", "-rf", ROOT_Path("/exp/NORMAL")});
    (void)rm;
    std::vector<XFrame> f = {Plain(1000, 0, 40), Plain(1001, 0, 40), Plain(1002, 0, 40)};
    f[0].text = fix;
    f[1].text = nofix;
    s_.File(0, 300, f);
    s_.info.GpsTrackMask = c.mask;
    ASSERT_EQ(EXP_GenDrv(&s_.info), 0);
    EXPECT_FALSE(s_.Exists("NORMAL/GpsExchange.gpx"));
    EXPECT_EQ(s_.Exists("NORMAL/WayPointPlus.txt"), c.wpp);
    EXPECT_EQ(s_.Exists("NORMAL/GoogleEarth.kml"), c.kml);
    if (c.wpp) {
      // A single valid fix is start point, end point and the only numbered track point at once.
      EXPECT_EQ(s_.Out("NORMAL/WayPointPlus.txt"),
                "Datum,WGS84,WGS84,0,0,0,0,0\r\n"
                "WP,D,StartPoint,25.049999,121.500000,03/15/2024,08:30:00,StartPoint\r\n"
                "TP,D,25.049999,121.500000,03/15/2024,08:30:00,1\r\n"
                "WP,D,EndPoint,25.049999,121.500000,03/15/2024,08:30:00,EndPoint\r\n");
    }
    if (c.kml) {
      // xmllint without a schema checks well-formedness only, so the contents are checked by the
      // searches below.
      const testutil::RunResult x = testutil::Run({"/usr/bin/xmllint", "--noout", s_.Host("NORMAL/GoogleEarth.kml")});
      EXPECT_EQ(x.exit_code, 0) << x.err;
      const std::string k = s_.Out("NORMAL/GoogleEarth.kml");
      EXPECT_NE(k.find("<name>Start Point - 03/15/2024,08:30:00</name>"), std::string::npos);
      // KML puts longitude before latitude, the reverse of the WayPointPlus lines.
      EXPECT_NE(k.find("<coordinates>\n    121.500000,25.049999,0\n      </coordinates>"), std::string::npos) << k;
      EXPECT_NE(k.find("<name>End Point - 03/15/2024,08:30:00</name>"), std::string::npos);
      // Pins the exact offset, and with it the 39 bytes that come before the Document element.
      EXPECT_EQ(k.find("<Document xmlns=\"http://earth.google.com/kml/2.0\">"), 39u);
    }
  }
}

// The e-mail sender's clip: ten seconds of channel 1 as AVI in a work
// folder on the export partition.
TEST_F(export_gen, DirectAviClipInTheWorkFolder) {
  SIM_DiskDetach("sda");
  // The disk is attached again with three partitions so that /dev/sda2 exists for the mount line
  // added next.
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"parts", "3"}, {"size", "14496563200"}}), 0);
  const std::string mounts = ROOT_ResolveForWrite("/proc/mounts");
  // Appends to the simulated mount table, so the entries of the store's disks stay in place.
  testutil::WriteFile(mounts, testutil::ReadFile(mounts) + "/dev/sda2 /export ext2 rw 0 0\n");
  ROOT_Mkdir("/export", 0755);
  // The shifts need 64-bit operands, since 4 GiB does not fit in 32 bits.
  SIM_SetMountFigures("/export", 4ull << 30, 1ull << 30, 0);
  get_hd_mt_list(nullptr, nullptr, nullptr);
  // Fifty frames fill the ten seconds from 1000 to 1009, five a second, and all of them must come
  // back.
  std::vector<XFrame> f = Encoded(kSimH264, kPesH264, 0, 1000, 50);
  for (XFrame& x : f) x.w = 176, x.h = 144;
  s_.File(0, 300, f);
  // A request of its own, zeroed, in place of the fixture's: the work folder has to be chosen by
  // the call and is read back from TmpDir.
  tExpInfo info{};
  info.ExpFormat = kExpFormatAvi;
  info.DataType = kExpDataNormal;
  info.sTime = 1000;
  info.eTime = 1009;
  info.sChannel = 1;
  info.ChannelCount = 16;
  snprintf(info.NormalList, sizeof info.NormalList, "/tmp/mail.lst");
  info.FirstDiskLetter = 'a';
  EXPORT_InstallOps();  // the generators as the program has them
  ASSERT_EQ(EXP_GenDirect(&info), 0);
  const std::string dir = info.TmpDir;
  // rfind with position 0 is a prefix test; the rest of the folder's name is left open.
  ASSERT_EQ(dir.rfind("/export/EXP_", 0), 0u) << dir;
  // TmpDir already ends in a slash, so the relative name is appended directly.
  const std::string avi = ROOT_Path((dir + "NORMAL/ch01-01.avi").c_str());
  EXPECT_EQ(Stream(avi, "v:0", "codec_name,nb_read_frames"), "codec_name=h264\nnb_read_frames=50\n");
  // The simulated figures outlive the fixture's request, so they are zeroed here for later tests.
  SIM_SetMountFigures("/export", 0, 0, 0);
}

}  // namespace
