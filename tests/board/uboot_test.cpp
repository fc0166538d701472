/*
 * Checks the burning of bootloader and device tree images from "/boot" into simulated flash, and
 * the upkeep of the loader link in boot_static. A burn test prepares partition 0 and the image
 * files, calls DVR_UpdateUboot, and then looks at the partitions, the marker file and the recorded
 * display calls. The result is the number of images burnt: 0 when nothing was due, -1 when a block
 * failed. The display hooks find their recorder through one global pointer, so a single UbootRoot
 * may be alive at a time.
 */
#include "board/uboot_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board_up_ops.h"
#include "board/mtd_ioc.h"
#include "common/md5.h"
#include "common/state/state_desc.h"
#include "flash_fixture.h"
#include "sim/mtd_device.h"

namespace {

// The i * 13 term alone repeats every 256 bytes. Adding i / 509 shifts later stretches, so data
// written at a wrong block offset does not compare equal. Different seeds give different images of
// the same length.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 509);
  return s;
}

std::string md5(const std::string& s) {
  // 32 hex digits and the terminating zero.
  char d[33] = {};
  COM_MakeBufMD5(d, s.data(), s.size());
  return d;
}

struct Seen {
  std::vector<std::string> calls;
};
// The hooks are lambdas without captures, so they reach the current recorder through this pointer.
Seen* g_seen = nullptr;

struct UbootRoot : FlashRoot {
  std::unique_ptr<StateDesc> sd{new StateDesc()};
  Seen seen;
  UbootRoot() {
    g_seen = &seen;
    sd->monbits_on = 0x43;
    // A speed that selects the PCI66 files, which is why most tests write just those.
    // SpeedFigureChoosesThePair sets it to 0 to bring in the cpuinfo figure.
    sd->cpu_speed = 266;
    mkdir((path() + "/boot").c_str(), 0755);
    UBT_DisplayOps()->DVR_SetColorBar = [](int mon, int on) {
      g_seen->calls.push_back("colorbar " + std::to_string(mon) + " " + std::to_string(on));
      return 0;
    };
    UBT_DisplayOps()->DVR_SetMain1Output = [](uint32_t* out) {
      g_seen->calls.push_back("main1 simultaneous " + std::to_string(out[5]));
      return 0;
    };
    BOARD_UpOps()->OsdShowMessageBox = [](int mon, int, int, int, int, const char* text) {
      g_seen->calls.push_back("box " + std::to_string(mon) + " " + text);
      return 0;
    };
  }
  ~UbootRoot() {
    // The hooks are put back before g_seen is cleared, so no recorder hook is left that would use
    // a null pointer. The failure counter is reset too, since a test may end with a failure still
    // armed.
    UBT_ResetDisplayOps();
    BOARD_ResetUpOps();
    SIM_MtdFailNext(0);
    g_seen = nullptr;
  }
  // Partition n holds bytes from its start (the rest as it is).
  void flash(int n, const std::string& bytes) {
    // Opened without O_TRUNC, so the bytes behind the written ones stay as they were.
    const int fd = open(part_file(n).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string head(int n, size_t len) const { return part(n).substr(0, len); }
  std::string marker() const { return testutil::ReadFile(path() + kUbootMarker); }
  bool has_marker() const { return access((path() + kUbootMarker).c_str(), F_OK) == 0; }
};

constexpr const char* kUboot66 = "/boot/u-boot.bin-PCI66-DDR400";
constexpr const char* kDtb66 = "/boot/mpc8313erdb-RevA-PCI66.dtb";

TEST(uboot, EqualDigestsBurnNothing) {
  UbootRoot root;
  const std::string img = pattern(200 * 1024, 'u');
  // The extra text behind the image must not matter: the flash is compared over the length of the
  // image alone.
  root.flash(0, img + "tail of flash");
  testutil::WriteFile(root.path() + kUboot66, img);
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 0);
  EXPECT_FALSE(root.has_marker());
  EXPECT_TRUE(root.seen.calls.empty());
}

TEST(uboot, BurnShowsTheMessageAndCountsEachImage) {
  UbootRoot root;
  const std::string img = pattern(100 * 1024, 'n'), dtb = pattern(20 * 1024, 'd');
  testutil::WriteFile(root.path() + kUboot66, img);
  testutil::WriteFile(root.path() + kDtb66, dtb);
  // Both images differ from the flash, so the count is 2: the bootloader goes to partition 0 and
  // the device tree to partition 3.
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 2);
  EXPECT_EQ(root.head(0, img.size()), img);
  EXPECT_EQ(root.head(3, dtb.size()), dtb);
  EXPECT_FALSE(root.has_marker());
  const std::string box = std::string("box 0 ") + BOARD_UpOps()->MsgTable(kMsgUbootBusy);
  // Stops the test before the indexing below if calls are missing. The colour bar goes off and the
  // main output is set first, and then the message box appears on monitors 0 and 1.
  ASSERT_GE(root.seen.calls.size(), 4u);
  EXPECT_EQ(root.seen.calls[0], "colorbar 2 0");
  EXPECT_EQ(root.seen.calls[1], "main1 simultaneous 1");
  EXPECT_EQ(root.seen.calls[2], box);
  EXPECT_EQ(root.seen.calls[3], std::string("box 1 ") + BOARD_UpOps()->MsgTable(kMsgUbootBusy));
  EXPECT_EQ(box, "box 0 Upgrade bootloader in progress!\nDo not power off or reboot\nthe system!\nPlease stand by");
  // The image is up to date now.
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 0);
}

TEST(uboot, MarkerOfTheFlashDigestStopsBeforeTheDeviceTree) {
  UbootRoot root;
  // Both are 64 KiB, so the digest of old_flash is also the digest of the flash over the length of
  // the image. With other sizes the marker written below would not match.
  const std::string old_flash = pattern(64 * 1024, 'o'), img = pattern(64 * 1024, 'i');
  root.flash(0, old_flash);
  testutil::WriteFile(root.path() + kUboot66, img);
  testutil::WriteFile(root.path() + kDtb66, pattern(1000, 'd'));
  const std::string dtb_before = root.head(3, 1000);
  testutil::WriteFile(root.path() + kUbootMarker, md5(old_flash));
  // The image differs from the flash, yet the matching marker stops the update. The device tree
  // differs as well and is left alone, so the result is 0 and not 1.
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 0);
  EXPECT_EQ(root.head(0, old_flash.size()), old_flash);
  EXPECT_EQ(root.head(3, 1000), dtb_before);
  EXPECT_TRUE(root.seen.calls.empty());
  // A marker of something else: burnt anyway.
  testutil::WriteFile(root.path() + kUbootMarker, md5("other"));
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 2);
  EXPECT_EQ(root.head(0, img.size()), img);
}

TEST(uboot, BlocksAsManyAsTheImageNeeds) {
  struct Case {
    size_t kib;
    // 300 KiB needs three blocks of 128 KiB, so the 84 KiB behind the image must read as erased,
    // 0xFF. 256 KiB fills two blocks exactly; there the erased tail is empty and a third block
    // must not be touched.
    size_t erased_to;  // bytes from the start that the burn erased or wrote
  } cases[] = {{300, 3 * kMtdBlock}, {256, 2 * kMtdBlock}};
  for (const Case& c : cases) {
    UbootRoot root;
    root.flash(0, std::string(0x100000, 'Z'));
    const std::string img = pattern(c.kib * 1024, 'b');
    testutil::WriteFile(root.path() + kUboot66, img);
    EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 1) << c.kib;
    const std::string f = root.part(0);
    EXPECT_EQ(f.substr(0, img.size()), img) << c.kib;
    EXPECT_EQ(f.substr(img.size(), c.erased_to - img.size()), std::string(c.erased_to - img.size(), '\xFF')) << c.kib;
    // The first byte past the last needed block still has the old filling, so one erased block too
    // many would show here.
    EXPECT_EQ(f[c.erased_to], 'Z') << c.kib;
  }
}

TEST(uboot, SpeedFigureChoosesThePair) {
  // The rows at 90 and 91 enclose the limit: 90 still takes the PCI33 image and 91 the PCI66 one.
  struct Case {
    const char* cpuinfo;
    const char* taken;
  } cases[] = {{"processor\t: 0\nbogomips\t: 90.00\n", "/boot/u-boot.bin-PCI33"},
               {"processor\t: 0\nbogomips\t: 91.00\n", kUboot66},
               {"processor\t: 0\nbogomips\t: 266.24\n", kUboot66}};
  for (const Case& c : cases) {
    UbootRoot root;
    root.sd->cpu_speed = 0;  // not read yet: the cpuinfo figure counts
    testutil::WriteFile(root.path() + "/proc/cpuinfo", c.cpuinfo);
    testutil::WriteFile(root.path() + "/boot/u-boot.bin-PCI33", "pci33 image");
    testutil::WriteFile(root.path() + kUboot66, "pci66 image");
    // No device tree file exists here, so a single image is counted. Both texts are 11 bytes long,
    // which is the length read back below.
    EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), 1) << c.cpuinfo;
    EXPECT_EQ(root.head(0, 11), testutil::ReadFile(root.path() + c.taken)) << c.cpuinfo;
  }
  // The name is matched without regard to case and the fraction is dropped: 133.33 gives 133. A
  // line without a number gives -1.
  EXPECT_EQ(UBT_BogoMips("cpu : x\nBogoMIPS : 133.33\n", 30), 133);
  EXPECT_EQ(UBT_BogoMips("bogomips : none\n", 16), -1);
}

TEST(uboot, FailedBlockKeepsTheMarker) {
  UbootRoot root;
  const std::string old_flash = pattern(300 * 1024, 'o');
  root.flash(0, old_flash);
  const std::string img = pattern(300 * 1024, 'f');
  testutil::WriteFile(root.path() + kUboot66, img);
  testutil::WriteFile(root.path() + kDtb66, pattern(1000, 'd'));
  std::vector<std::string> reply;
  // Arms a flash failure that strikes during the burn, because both the old and the new contents
  // span several blocks.
  ASSERT_EQ(SIM_Execute("mtd fail 5", &reply), 0);
  EXPECT_EQ(DVR_UpdateUboot(root.sd.get()), -1);
  // A completed burn leaves no marker, as the burn test above shows. After a failure it stays and
  // holds the digest of the flash from before the burn.
  ASSERT_TRUE(root.has_marker());
  EXPECT_EQ(root.marker(), md5(old_flash));
}

TEST(uboot, BootImageLinks) {
  UbootRoot root;
  const std::string r = root.path();
  const std::string link = r + "/mtd0/boot_static/3-T530-spi_u-boot.bin";
  auto target = [&] {
    char buf[512];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // missing link gives an empty string.
    const ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  };
  // access follows links, so a dangling link counts as missing here.
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  // Not this family: nothing is made.
  EXPECT_EQ(SPI_CheckUbootSymbolLink(3, "HX930 T520 board"), 0);
  EXPECT_FALSE(exists(r + "/mtd0/boot_static"));
  // The folder is made first; the next call links the image of "/boot".
  testutil::WriteFile(r + "/boot/T530-spi_u-boot-v2.bin", "loader v2");
  EXPECT_EQ(SPI_CheckUbootSymbolLink(3, "HX930 T530 board"), 0);
  EXPECT_TRUE(exists(r + "/mtd0/boot_static"));
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(SPI_CheckUbootSymbolLink(3, "HX930 T530 board"), 0);
  EXPECT_EQ(testutil::ReadFile(link), "loader v2");
  // A valid link stays as it is.
  testutil::WriteFile(r + "/boot/old.bin", "old loader");
  ASSERT_EQ(unlink(link.c_str()), 0);
  // Points the link at another existing image. It has to survive although the T530 image is still
  // in "/boot".
  ASSERT_EQ(symlink((r + "/boot/old.bin").c_str(), link.c_str()), 0);
  EXPECT_EQ(SPI_CheckUbootSymbolLink(3, "T530"), 0);
  EXPECT_EQ(target(), r + "/boot/old.bin");
  // A dangling one is removed and linked again.
  ASSERT_EQ(unlink((r + "/boot/old.bin").c_str()), 0);
  // One call is enough this time, because the folder already exists.
  EXPECT_EQ(SPI_CheckUbootSymbolLink(3, "T530"), 0);
  EXPECT_EQ(testutil::ReadFile(link), "loader v2");
}

}  // namespace
