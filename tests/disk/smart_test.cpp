// ctest-labels: sim
#include "disk/smart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "disk/drive_id.h"
#include "disk_fixture.h"
#include "hal/hal.h"

namespace {

// Tests SMART and identify handling on a simulated ATA disk, from raw 512-byte blocks up to
// printed tables. Identity strings are compared with what hdparm reads from the same data; the
// other tests choose drive settings or hand-made blocks and check return codes together with
// captured output. Attaching hda again within a test gives it the next case's properties. Bad
// checksums are expected to produce a warning without stopping use of the data, whereas missing
// disks and null arguments give -1.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  // For text that is all blanks the first erase has emptied the string; npos + 1 then wraps to 0
  // and this erase does nothing.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// What hdparm reads out of the same identify text.
std::string hdparm_field(const std::string& out, const char* label) {
  std::smatch m;
  std::regex re(std::string(label) + ":\\s*([^\\n]*)");
  // The placeholder for an absent label matches none of the identity strings, so a change in
  // hdparm's output fails the comparison instead of passing as empty text.
  return std::regex_search(out, m, re) ? trimmed(m[1].str()) : "<missing>";
}

std::string hdparm_path() {
  for (const char* p : {"/usr/sbin/hdparm", "/sbin/hdparm", "/usr/bin/hdparm"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

TEST(smart_identity, IdentifyTextAgreesWithHdparm) {
  const std::string hdparm = hdparm_path();
  if (hdparm.empty()) GTEST_SKIP() << "hdparm missing (Debian package hdparm)";
  DiskRoot root;
  struct {
    const char* serial;
    const char* firmware;
    const char* model;
  } cases[] = {
      {"WD-WCAV12345678", "01.01A01", "WDC WD5000AAKS-00V1A0"},
      {"    5YD1ABCD", "CC4B", "ST3000DM001-1CH166"},
      {"S13PJ1BQ60", "VBM24D1Q", "SAMSUNG HD103SJ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"model", c.model}, {"serial", c.serial}, {"firmware", c.firmware}}), 0);
    std::string proc = root.path() + "/proc/ide/hda/identify";
    // With --Istdin hdparm decodes identify words given as text, so it needs no real drive.
    testutil::RunResult hd = testutil::Run({"/bin/sh", "-c", hdparm + " --Istdin < " + proc});
    ASSERT_EQ(hd.exit_code, 0) << hd.err;
    // ATA gives the serial number 20 characters, the firmware 8 and the model 40; each buffer has
    // one more for the terminator.
    char sn[21], fw[9], model[41];
    ASSERT_EQ(Dev_GetDevIdentify("/dev/hda", sn, fw, model), 0);
    EXPECT_EQ(trimmed(sn), hdparm_field(hd.out, "Serial Number"));
    EXPECT_EQ(trimmed(fw), hdparm_field(hd.out, "Firmware Revision"));
    EXPECT_EQ(trimmed(model), hdparm_field(hd.out, "Model Number"));
    // Ties both readers to the attached text; otherwise they could agree on the same wrong string.
    EXPECT_EQ(trimmed(model), c.model);
  }
  char sn[21];
  EXPECT_EQ(Dev_GetDevIdentify("/dev/hdb", sn, nullptr, nullptr), -1);  // no such disk
  // hda is attached here, so it is the lack of any output buffer that makes the call fail.
  EXPECT_EQ(Dev_GetDevIdentify("/dev/hda", nullptr, nullptr, nullptr), -1);
}

TEST(smart_identity, DiskInfoCapacityAndPacketDevices) {
  DiskRoot root;
  struct {
    // Capacity is sectors times 512, and the figure in brackets is whole units of 2^30 bytes,
    // rounded down: 976773168 sectors are 500,107,862,016 bytes, or 465.76, printed as 465.
    const char* sectors;
    const char* text;
  } cases[] = {
      {"976773168", "User Capacity : 500,107,862,016 bytes (465 GB)\n"},
      {"5860533168", "User Capacity : 3,000,592,982,016 bytes (2794 GB)\n"},
      {"78165360", "User Capacity : 40,020,664,320 bytes (37 GB)\n"},  // LBA28 only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"sectors", c.sectors}, {"serial", "SN1"}}), 0);
    AtaIdentify id;
    SmartValues v;
    testing::internal::CaptureStdout();
    int rc = SMART_GetDiskInfo("/dev/hda", &id, &v);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out.find("chksum error"), std::string::npos) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_NE(out.find("SN : SN1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[0xC2] Temperature_Celsius : 36\n"), std::string::npos) << out;
  }
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hdc"}, {"packet", "5"}}), 0);
  // A signed block whose sum is off: a warning, and the block is used.
  AtaIdentify bad = {};
  // Word 0 with its top bit clear marks an ATA disk, word 49 bit 9 says LBA works, and words 60
  // and 61 hold the sector count.
  bad.word[0] = 0x0040;
  bad.word[49] = 0x0200;
  bad.word[60] = 1000;
  // The low byte A5 is the signature and the high byte the checksum, which should bring the sum of
  // all 512 bytes to 0 modulo 256. Here the bytes add up to 0x1E3; 0x2E in place of 0x11 would
  // have given 0x200.
  bad.word[255] = 0x11A5;
  testutil::WriteFile(root.path() + "/fixtures/identify.bin", std::string(reinterpret_cast<char*>(&bad), sizeof bad));
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hdb"}, {"identify", "/fixtures/identify.bin"}}), 0);
  struct {
    const char* dev;
    // A packet device of type 5 answers 6, so a non-zero result tells it from the plain disk's 0.
    int rc;
    const char* warning;
  } ids[] = {{"/dev/hdc", 6, ""}, {"/dev/hdb", 0, "Drive Identity Structure : chksum error\n"}};
  testing::internal::CaptureStdout();
  for (const auto& c : ids) {
    SCOPED_TRACE(c.dev);
    int fd = hal_open(c.dev, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    AtaIdentify id;
    EXPECT_EQ(smart_read_identity(fd, &id), c.rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.warning);
    // Reading the capture also ends it, so each round opens the next one; the last is closed after
    // the loop, because gtest allows only one stdout capture at a time.
    testing::internal::CaptureStdout();
    hal_close(fd);
    if (c.rc == 0) {
      char capacity[32];
      // 1000 sectors of 512 bytes: the number is returned and the text gets thousands separators.
      EXPECT_EQ(smart_capacity_string(&id, capacity), 512000u);
      EXPECT_STREQ(capacity, "512,000");
    }
  }
  testing::internal::GetCapturedStdout();
  AtaIdentify id2;
  SmartValues v;
  EXPECT_EQ(SMART_GetDiskInfo("/dev/hdc", &id2, &v), -1);
  EXPECT_EQ(SMART_GetDiskInfo("/dev/hdd", &id2, &v), -1);
}

TEST(smart_status, SwitchedOffIsNotRead) {
  DiskRoot root;
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"smart", "off"}}), 0);
  AtaIdentify id;
  SmartValues v;
  testing::internal::CaptureStdout();
  int rc = SMART_GetDiskInfo("/dev/hda", &id, &v);
  std::string out = testing::internal::GetCapturedStdout();
  // SMART being off is no error: 0 lies between the 1 for a full report and the -1 for a disk that
  // cannot be used.
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("[/dev/hda] SMART status : [Disable]\n"), std::string::npos) << out;
  // b0 is the SMART command and d0 its subcommand for reading attribute values.
  for (const std::string& c : SIM_DiskCommands("hda")) EXPECT_NE(c, "ata b0 00 d0 01");
  EXPECT_EQ(SMART_CheckDiskStatus("/dev/hda", &id), -1);
}

TEST(smart_status, RegisterPairs) {
  DiskRoot root;
  struct {
    const char* status;
    int rc;
    const char* dump;
  } cases[] = {{"good", 0, nullptr}, {"bad", 1, nullptr}, {"0x12:0x34", -1, "CL =0x12\nCH =0x34\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"status", c.status}}), 0);
    int fd = hal_open("/dev/hda", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(smart_status_check(fd), c.rc);
    std::string out = testing::internal::GetCapturedStdout();
    hal_close(fd);
    if (c.dump) {
      EXPECT_NE(out.find("Register values returned from SMART Status command are:"), std::string::npos) << out;
      EXPECT_NE(out.find(c.dump), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
  int fd = hal_open("/dev/hda", O_RDONLY | O_NONBLOCK);
  char buf[512] = {};
  testing::internal::CaptureStdout();
  // Cleared first, so that ENOSYS can only come from the calls that follow.
  errno = 0;
  EXPECT_EQ(linux_ata_command_interface(fd, 14, 0, buf), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(smart_command_handler(fd, kAtaSmartReadValues, 0, nullptr), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unrecognized command 14 in linux_ata_command_interface()\n"), std::string::npos);
  EXPECT_NE(out.find("REPORT-IOCTL: Unable to execute command SMART READ ATTRIBUTE VALUES : data destination "
                     "address is NULL\n"),
            std::string::npos);
  // This command returns one byte, not a 512-byte sector, so a single char is enough. It starts at
  // 0 to show that the 0xFF was stored by the call.
  char power = 0;
  EXPECT_EQ(smart_command_handler(fd, kAtaCheckPowerMode, 0, &power), 0);
  // Where plain char is signed the byte would compare as -1 without the cast.
  EXPECT_EQ(static_cast<uint8_t>(power), 0xFF);
  char log[512];
  memset(log, 0x5A, sizeof(log));
  // Here the buffer is the source of the data, unlike in the read commands.
  EXPECT_EQ(smart_command_handler(fd, kAtaSmartWriteLog, 0x80, log), 0);
  hal_close(fd);
}

SmartAttribute attr(uint8_t id, uint16_t flags, uint8_t cur, uint8_t worst, std::initializer_list<uint8_t> raw) {
  SmartAttribute a = {};
  a.id = id;
  a.flags = flags;
  a.current = cur;
  a.worst = worst;
  int i = 0;
  // Raw bytes go in lowest first and those not given stay zero. The loop does not check the count,
  // so pass no more than raw can hold.
  for (uint8_t b : raw) a.raw[i++] = b;
  return a;
}

TEST(smart_values, TemperatureAttribute) {
  struct {
    const char* name;
    std::vector<SmartAttribute> slots;
    int rc;
    int64_t t;
  } cases[] = {
      {"194 takes its two low bytes", {attr(9, 0x32, 99, 99, {1, 2}), attr(194, 0x22, 64, 45, {36, 0, 20, 0, 45, 0})},
       0, 36},
      {"231 comes first", {attr(231, 0x22, 70, 60, {41, 0, 0, 0, 0, 1}), attr(194, 0x22, 64, 45, {36})}, 0,
       41 + (int64_t{1} << 40)},
      {"no temperature", {attr(9, 0x32, 99, 99, {1}), attr(12, 0x32, 99, 99, {7})}, -1, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmartValues v = {};
    for (size_t i = 0; i < c.slots.size(); ++i) v.attr[i] = c.slots[i];
    // A value no case yields on success; it must still be there when no temperature attribute
    // exists. For 194 only the first two raw bytes count, giving 36 and ignoring the 20 and 45,
    // while 231 uses all six, so its last byte adds 2^40.
    int64_t t = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SMART_GetTemperature(&v, &t), c.rc);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t, c.t);
  }
  int64_t t;
  EXPECT_EQ(SMART_GetTemperature(nullptr, &t), -1);
}

TEST(smart_values, PrintAttributesByMode) {
  SmartValues v = {};
  SmartThresholds th = {};
  v.revision = 16;
  v.attr[0] = attr(1, 0x000F, 100, 100, {0});         // fine
  // The value 10 is not above the threshold 36, hence FAILING_NOW; the raw bytes 0x20, 0x01 read
  // as 0x0120, or 288.
  v.attr[1] = attr(5, 0x0033, 10, 10, {0x20, 0x01});  // pre-fail, failing now
  // The value 60 is above 40 but the worst, 30, is not, hence In_the_past. The 20 in the third raw
  // byte must not show in the printed temperature.
  v.attr[2] = attr(194, 0x0022, 60, 30, {36, 0, 20});  // old age, failed in the past
  v.attr[3] = attr(9, 0x0032, 90, 90, {0x10, 0x27});   // its threshold slot names another id
  th.thr[0] = {1, 6, {}};
  th.thr[1] = {5, 36, {}};
  th.thr[2] = {194, 40, {}};
  // Thresholds are matched by slot, so attribute 9 meets the entry for 12 and the table adds the
  // two warning lines.
  th.thr[3] = {12, 0, {}};
  const char* head =
      "ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  WHEN_FAILED RAW_VALUE\n";
  const char* row1 = "  1 Raw_Read_Error_Rate     0x000f   100   100   006    Pre-fail  Always   " "    -       0\n";
  const char* row5 = "  5 Reallocated_Sector_Ct   0x0033   010   010   036    Pre-fail  Always   FAILING_NOW 288\n";
  const char* row194 = "194 Temperature_Celsius     0x0022   060   030   040    Old_age   Always   In_the_past 36\n";
  const char* row9 = "  9 Power_On_Hours          0x0032   090   090   000    Old_age   Always       -       10000\n"
                     "  9 Power_On_Hours          <== Data Page      |  WARNING: PREVIOUS ATTRIBUTE HAS TWO\n"
                     " 12 Power_Cycle_Count       <== Threshold Page |  INCONSISTENT IDENTITIES IN THE DATA\n";
  struct {
    // Mode 0 prints every row under the revision heading, 1 only what fails now, and 2 also what
    // failed in the past.
    int mode;
    std::string text;
  } cases[] = {
      {0, std::string("SMART Attributes Data Structure revision number: 16\n"
                      "Vendor Specific SMART Attributes with Thresholds:\n") +
              head + row1 + row5 + row194 + row9 + "\n"},
      {1, std::string(head) + row5 + "\n"},
      {2, std::string(head) + row5 + row194 + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::internal::CaptureStdout();
    smart_print_attributes(&v, &th, c.mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

TEST(smart_values, BadChecksumWarnsAndTheDataAreUsed) {
  DiskRoot root;
  SmartValues v = {};
  v.revision = 16;
  v.attr[0] = attr(194, 0x22, 60, 50, {41});
  // The other bytes sum to 395, and 395 + 0x77 is 514, which leaves 2 modulo 256 where 0 is
  // needed; 0x75 would fit.
  v.checksum = 0x77;  // not the block's sum
  testutil::WriteFile(root.path() + "/fixtures/values.bin", std::string(reinterpret_cast<char*>(&v), sizeof v));
  ASSERT_EQ(SIM_DiskAttach({{"dev", "hda"}, {"smart_data", "/fixtures/values.bin"}}), 0);
  int fd = hal_open("/dev/hda", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  SmartValues got;
  SmartThresholds thr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(smart_read_values(fd, &got), 0);
  EXPECT_EQ(smart_read_thresholds(fd, &thr), 0);
  int64_t t = 0;
  EXPECT_EQ(SMART_GetTemperature(&got, &t), 0);
  std::string out = testing::internal::GetCapturedStdout();
  hal_close(fd);
  EXPECT_NE(out.find("SMART Attribute Data Structure : checksum fail"), std::string::npos) << out;
  // Only the values come from the hand-made file, so the thresholds must raise no warning.
  EXPECT_EQ(out.find("Thresholds Structure : checksum error"), std::string::npos) << out;
  EXPECT_EQ(t, 41);
  SmartValuePair pair = {194, 0};
  EXPECT_EQ(Dev_GetSmartValue("/dev/hda", &pair), 0);
  EXPECT_EQ(pair.value, 41);
  // The block has no attribute 231, so asking for it fails even though the disk can be read.
  pair.id = 231;
  EXPECT_EQ(Dev_GetSmartValue("/dev/hda", &pair), -1);
  std::vector<std::string> reply;
  ASSERT_EQ(SIM_Execute("disk-temp hda 52", &reply), 0);
  pair.id = 194;
  // The new temperature shows at once, so each call must read the drive again and not reuse
  // earlier values.
  EXPECT_EQ(Dev_GetSmartValue("/dev/hda", &pair), 0);
  EXPECT_EQ(pair.value, 52);
}

}  // namespace
