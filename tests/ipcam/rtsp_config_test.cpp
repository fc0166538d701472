// The connection records: the side file's load rule by stored record size,
// whole-or-nothing saves, the default record, the model table and the
// configuration store's one-time take-over of the side file.
#include "ipcam/rtsp_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config_fixture.h"
#include "ipcam/rtsp_client.h"
#include "store/store_fs.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The value wraps at 256 and depends on both channel and offset: channel 2, byte 3 is 62 + 21 + 1
// = 84. A record taken from the wrong channel, or read a few bytes off, therefore compares
// unequal.
uint8_t FileByte(int ch, size_t i) { return static_cast<uint8_t>(ch * 31 + i * 7 + 1); }

// 32 contexts over records of the test's own.
class RtspConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() + "/mtd0");
    fs::create_directories(root_.path() + "/var");
    for (int ch = 0; ch < kRtspClients; ++ch) {
      ctx_[ch].ch = static_cast<uint32_t>(ch);
      ctx_[ch].cfg = &rec_[ch];
      RTSP_ClientInit(&ctx_[ch]);
    }
  }
  // The fault list is kept outside the fixture, so a stat fault left here would reach the next
  // test.
  void TearDown() override { STORE_FsClearFaults(); }
  std::string Host(const char* board) const { return root_.path() + board; }
  const uint8_t* Rec(int ch) const { return reinterpret_cast<const uint8_t*>(&rec_[ch]); }
  void Fill(uint8_t v) { memset(rec_, v, sizeof(rec_)); }

  testutil::TempRoot root_{false};
  std::vector<RTSP_ClientContext> ctx_ = std::vector<RTSP_ClientContext>(kRtspClients);
  tRTSPClientConfig rec_[kRtspClients];
};

TEST_F(RtspConfig, LoadTakesTheStoredRecordSizeFromTheFile) {
  // size times records gives the file length: 32 records of 100 bytes are 3200 bytes, and 3200 /
  // 32 gives the 100 named in the warning. The last file holds only 1040 bytes, so reading at 104
  // ends before record 10.
  struct Case {
    const char* what;
    size_t size;   // stored record size
    int records;   // whole records in the file
    bool no_stat;  // the size cannot be read
    int rc;
    const char* log;
  } cases[] = {
      {"32 x 104, as saved", 104, 32, false, 0, nullptr},
      {"32 x 100: the ports keep their values", 100, 32, false, 0,
       "Warning!! tRTSPClientConfig size changed [100]->[104]\n"},
      {"32 x 108: read at a 108-byte stride", 108, 32, false, 0,
       "Warning!! tRTSPClientConfig size changed [108]->[104]\n"},
      {"10 records, size unknown: 104 taken", 104, 10, true, -1, "[10/32] read() fail - end of file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file;
    for (int ch = 0; ch < c.records; ++ch)
      for (size_t i = 0; i < c.size; ++i) file += static_cast<char>(FileByte(ch, i));
    ASSERT_TRUE(testutil::WriteFile(Host(kRtspConfigPath), file));
    STORE_FsClearFaults();
    if (c.no_stat) STORE_FsAddFault({kRtspConfigPath, kFsStat, StoreFsFaultKind::kErrno, EIO});
    // Bytes that still hold 0xEE after the load were not written by it.
    Fill(0xEE);

    testing::internal::CaptureStdout();
    EXPECT_EQ(RTSP_LoadConfig(kRtspConfigPath, ctx_.data()), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    if (c.no_stat) {
      EXPECT_NE(out.find("stat(/mtd0/config_data.rtsp) fail : Input/output error\n"), std::string::npos) << out;
    }
    // A failed load keeps what it read before the end: in the last case channels 0 to 9 are filled
    // and 10 to 31 untouched.
    const int loaded = c.rc == 0 ? kRtspClients : c.records;
    for (int ch = 0; ch < kRtspClients; ++ch)
      for (size_t i = 0; i < kIpCamRecSize; ++i) {
        // Bytes 32 to 35 hold a pointer and are left as they were in memory. With 100-byte
        // records, bytes 100 to 103, the two ports, also keep 0xEE; with 108-byte ones the last
        // four file bytes of each record are passed over.
        const bool taken = ch < loaded && i < c.size && (i < 32 || i >= 36);
        ASSERT_EQ(Rec(ch)[i], taken ? FileByte(ch, i) : 0xEE) << "channel " << ch << " byte " << i;
      }
  }
}

TEST_F(RtspConfig, SavedRecordsLoadBackByteForByte) {
  // The pointer bytes get the pattern too, so zeros found there in the file can only come from the
  // save.
  for (int ch = 0; ch < kRtspClients; ++ch)
    for (size_t i = 0; i < kIpCamRecSize; ++i) reinterpret_cast<uint8_t*>(&rec_[ch])[i] = FileByte(ch, i);
  ASSERT_EQ(RTSP_SaveConfig(kRtspConfigPath, ctx_.data()), 0);
  const std::string saved = testutil::ReadFile(Host(kRtspConfigPath));
  ASSERT_EQ(saved.size(), 3328u);
  for (int ch = 0; ch < kRtspClients; ++ch)
    EXPECT_EQ(saved.substr(ch * kIpCamRecSize + 32, 4), std::string(4, '\0')) << "no pointer stored, ch " << ch;

  // Clearing memory makes the second save depend on the load alone; without this, a load that did
  // nothing would still give two equal files.
  Fill(0);
  ASSERT_EQ(RTSP_LoadConfig(kRtspConfigPath, ctx_.data()), 0);
  ASSERT_EQ(RTSP_SaveConfig("/var/again.rtsp", ctx_.data()), 0);
  const auto cmp = testutil::Run({"/usr/bin/cmp", Host(kRtspConfigPath), Host("/var/again.rtsp")});
  EXPECT_EQ(cmp.exit_code, 0) << cmp.out << cmp.err;
  for (const char* p : {kRtspConfigPath, "/var/again.rtsp"}) {
    struct stat st{};
    ASSERT_EQ(stat(Host(p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "camera passwords inside: " << p;
  }
}

TEST_F(RtspConfig, AShortWriteLeavesNoFile) {
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which by default ends the process; when it is ignored,
  // write fails with EFBIG, the "File too large" in the log.
  void (*old)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;  // the write stops after 9 records and a part
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  const int rc = RTSP_SaveConfig(kRtspConfigPath, ctx_.data());
  const std::string out = testing::internal::GetCapturedStdout();
  // The limit and the signal handling hold for the whole process, so both are put back before the
  // checks, whose own output could run into them.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("[0/32] write() fail - File too large\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(Host("/mtd0"))) << "neither the file nor a part of it";
}

TEST_F(RtspConfig, DefaultRecordsInMemoryAndInTheFile) {
  // Both ports stand high byte first, 0x0050 and 0x022A, in memory as in the file.
  const uint8_t tail[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x50, 0x02, 0x2A};  // flags, HTTP 80, RTSP 554
  Fill(0x5A);
  ASSERT_EQ(RTSP_SetDefaultConfig(ctx_.data()), 0);
  ASSERT_EQ(RTSP_SaveDefaultConfig(kRtspDefaultConfigPath), 0);
  const std::string file = testutil::ReadFile(Host(kRtspDefaultConfigPath));
  ASSERT_EQ(file.size(), 32 * kIpCamRecSize);
  struct stat st{};
  ASSERT_EQ(stat(Host(kRtspDefaultConfigPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int ch = 0; ch < kRtspClients; ++ch) {
    const uint8_t* in_file = reinterpret_cast<const uint8_t*>(file.data()) + ch * kIpCamRecSize;
    // The 96 zero bytes and the 8 of the tail make up the whole 104-byte record, so no byte goes
    // unchecked.
    for (const uint8_t* rec : {Rec(ch), in_file}) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 96), std::string(96, '\0')) << ch;
      EXPECT_EQ(memcmp(rec + 96, tail, sizeof(tail)), 0) << testutil::Hex(rec + 96, 8);
    }
  }
}

TEST_F(RtspConfig, ModelTableGivesPortAndMethodOnlyWhereItHasARow) {
  struct Case {
    const char* what;
    // The model code sits from bit 24, the method in bits 20 to 23 and the variant from bit 18.
    uint32_t flags;
    int rc;
    uint16_t port;
    int method;
  } cases[] = {
      {"AXIS 200, H.264: 554 interleaved", (3u << 24) | (2u << 18) | kIpCamFlagModelTable, 0, 554, 1},
      {"SONY SNC, JPEG: HTTP on 80", (4u << 24) | (1u << 18) | kIpCamFlagModelTable, 0, 80, 4},
      {"TAVIK, JPEG: 8070", (16u << 24) | (1u << 18) | kIpCamFlagModelTable, 0, 8070, 4},
      {"Toshiba, MPEG-4", (24u << 24) | kIpCamFlagModelTable, 0, 554, 0},
      {"table off: 8554 stays", (3u << 24) | (2u << 18) | (3u << 20), 0, 8554, 3},
      {"code 25 has no row", (25u << 24) | kIpCamFlagModelTable | (3u << 20), -1, 8554, 3},
      {"variant 3 has no entry", (3u << 24) | (3u << 18) | kIpCamFlagModelTable | (3u << 20), -1, 8554, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tRTSPClientConfig rec{};
    rec.flags = c.flags;
    // 8554 is in none of the expected table results, so finding it afterwards shows the port was
    // left alone, as it must be with the table off or no matching entry.
    rec.rtsp_port = 8554;
    EXPECT_EQ(RTSP_ApplyModelTable(&rec), c.rc);
    EXPECT_EQ(rec.rtsp_port, c.port);
    EXPECT_EQ(IPCAM_Method(rec.flags), c.method);
    EXPECT_EQ(rec.flags & ~(0xFu << 20), c.flags & ~(0xFu << 20)) << "only the method moves";
  }
  EXPECT_STREQ(kRtspModelTable[0].label, "NONE");
  EXPECT_STREQ(kRtspModelTable[24].label, "Toshiba");
}

TEST_F(RtspConfig, ShowLogsTheChannelsRecord) {
  rec_[7] = tRTSPClientConfig{};
  rec_[7].flags = (6u << 24) | (1u << 20) | kIpCamFlagOn;
  rec_[7].http_port = 8080;
  rec_[7].rtsp_port = 7070;
  char path[] = "video.m4v";
  ctx_[7].path = path;
  testing::internal::CaptureStdout();
  RTSP_ShowConfig(&ctx_[7]);
  const std::string out = testing::internal::GetCapturedStdout();
  // path points at a local array, and RTSP_ClientInit frees the path it finds, so the context must
  // not keep it.
  ctx_[7].path = nullptr;
  for (const char* line : {"ch07 config :\n==\n", "  (Model, SDP) = (6, video.m4v)\n", "  (Method, Activated) = (1, 1)\n",
                           "  (Management Port, Streaming Port) = (8080, 7070)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// The block's records and the configuration store's start-up load.
class RtspStoreLoad : public ConfigTest {};

TEST_F(RtspStoreLoad, ChannelsSitAtTheirBlockOffsets) {
  RTSP_ClientContext* all = RTSP_GetClientBlock();
  // Channels 0 to 15 and 16 to 31 lie in two separate runs of 104-byte records: 6820 + 15 * 104 =
  // 8380 is the last of the first run, while channel 16 starts anew at 12724.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(all[15].cfg), pCfg->raw + 8380);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(all[16].cfg), pCfg->raw + 12724);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(all[0].cfg), pCfg->raw + 6820);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(all[31].cfg), pCfg->raw + 12724 + 15 * 104);
}

TEST_F(RtspStoreLoad, StartUpTakesTheSideFileOnceAndDeletesIt) {
  // The block is saved before the side file is written, so start-up finds both and has to prefer
  // the side file's records.
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  std::string file;
  for (int ch = 0; ch < kRtspClients; ++ch) {
    tRTSPClientConfig rec;
    RTSP_InitConfigRecord(&rec);
    snprintf(rec.host, sizeof(rec.host), "cam%02d.test", ch);
    rec.flags = (7u << 24) | kIpCamFlagOn;
    rec.rtsp_port = static_cast<uint16_t>(5000 + ch);
    file.append(reinterpret_cast<const char*>(&rec), sizeof(rec));
  }
  Write(kRtspConfigPath, file);

  LoadAllCurrentConfig();
  EXPECT_FALSE(Exists(kRtspConfigPath));
  // The block is read back from disk because the side file is gone by now: records held only in
  // memory would be lost at the next start.
  const std::string block = Read("/mtd0/config_data");
  for (int ch = 0; ch < kRtspClients; ++ch) {
    const std::string want = file.substr(ch * kIpCamRecSize, kIpCamRecSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pCfg->raw + CFG_IpCamOff(ch)), kIpCamRecSize), want) << ch;
    EXPECT_EQ(block.substr(CFG_IpCamOff(ch), kIpCamRecSize), want) << "saved in the block, ch " << ch;
  }
  // The next start has no side file: the block's records are the ones.
  LoadAllCurrentConfig();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pCfg->raw + CFG_IpCamOff(9)), kIpCamRecSize),
            file.substr(9 * kIpCamRecSize, kIpCamRecSize));
}

}  // namespace
