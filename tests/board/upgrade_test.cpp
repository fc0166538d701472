/*
 * Tests the search for firmware packages on removable sticks and their installation into simulated
 * flash. The search lists versions whose digest matches, newest first, and LocalUpgrade then takes
 * an index into that last list, so a search must come before it. An installed package ends up in
 * four places: the root file system in partition 2, the kernel in partition 1, the application
 * under "/mtd0" and the web files under "/mtd1". Failures are provoked by changed bytes, wrong
 * digests and an armed flash error. NetUpgrade is covered for the upload folder, where
 * SearchUpdFileRemote makes the choice.
 */
#include "board/upgrade_pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "board/fw_version.h"
#include "sim/mtd_device.h"
#include "upgrade_fixture.h"

namespace {

constexpr const char* kUpgradePkg = "hx930-0101020203033700.tgz";

// The value depends on the position and, through i / 251, on the stretch, so misplaced blocks do
// not compare equal.
std::string bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
  return s;
}

TEST(upgrade, ValidPackStates) {
  UpgradeRoot root;
  const std::string d = root.path() + "/work/pack";
  // A pack is valid when all four components have a matching companion or when none has one. A
  // mixture is refused, as is a single wrong digest.
  struct Case {
    const char* what;
    std::vector<std::string> with;  // components that carry a companion
    const char* spoil;              // a component whose bytes change after its digest
    int valid;
  } cases[] = {
      {"all four", {".rfs", ".ocx", ".ppc", ".ker"}, nullptr, 1},
      {"none", {}, nullptr, 1},
      {"ppc and ker only", {".ppc", ".ker"}, nullptr, 0},
      {"one wrong digest", {".rfs", ".ocx", ".ppc", ".ker"}, ".ker", 0},
  };
  for (const Case& c : cases) {
    // Starts each row with an empty folder, since companions left from the row before would change
    // its state.
    testutil::Sh("rm -rf '" + d + "' && mkdir -p '" + d + "'");
    for (const char* k : {".rfs", ".ocx", ".ppc", ".ker"}) {
      const std::string n = std::string("hx930-0101") + k;
      bool md5 = false;
      for (const std::string& w : c.with) md5 = md5 || w == k;
      if (md5) UpgradeRoot::with_md5(d, n, bytes(1000, k[1]));
      else testutil::WriteFile(d + "/" + n, bytes(1000, k[1]));
      // Written after the companion, so the digest on disk belongs to the old bytes.
      if (c.spoil && strcmp(c.spoil, k) == 0) testutil::WriteFile(d + "/" + n, "changed");
    }
    EXPECT_EQ(IsValidUpgradePack("/work/pack"), c.valid) << c.what;
  }
}

TEST(upgrade, ListOncePerVersionNewestFirstAndBounded) {
  UpgradeRoot root;
  const std::string a = root.stick("sda"), b = root.stick("sdb");
  // The same package on both sticks appears once.
  UpgradeRoot::with_md5(a, kUpgradePkg, "pkg");
  UpgradeRoot::with_md5(b, kUpgradePkg, "pkg");
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  // The list entries are exactly kUpgVerLen characters and need no terminating zero, hence the
  // explicit length here and below.
  EXPECT_EQ(std::string(list[0], kUpgVerLen), "0101020203033700");
  char dev[16], mnt[32], path[kUpgPathMax];
  ASSERT_EQ(GetUpdFileInfo(0, dev, mnt, path), 0);
  // With the same version on two sticks, the entry refers to the first one, sda.
  EXPECT_STREQ(dev, "/dev/sda");
  EXPECT_STREQ(mnt, "/upgrade/sda");
  EXPECT_EQ(std::string(path), std::string("/upgrade/sda/upd_930s/") + kUpgradePkg);
  EXPECT_EQ(GetUpdFileInfo(1, dev, mnt, path), -1);
  EXPECT_EQ(GetUpdFileInfo(-1, dev, mnt, path), -1);
  EXPECT_EQ(GetUpdFileInfo(0, nullptr, mnt, path), -1);

  // 16 more versions; then a 17th newer than all pushes the oldest out.
  for (int i = 1; i <= 15; ++i) {
    char n[64];
    snprintf(n, sizeof(n), "hx930-00%02d000000003700.tgz", i);
    UpgradeRoot::with_md5(b, n, "pkg");
  }
  ASSERT_EQ(search_updfile(list, 16, -1), 16);
  EXPECT_EQ(std::string(list[15], kUpgVerLen), "0001000000003700");
  UpgradeRoot::with_md5(a, "hx930-9000000000003700.tgz", "pkg");
  // Asking for 20 still gives 16, the limit of the list itself. The new 9000 goes to the front and
  // 0001 drops out, so the last entry is now 0002. Asking for 3 below gives 3, so the caller's
  // limit counts as well.
  ASSERT_EQ(search_updfile(list, 20, -1), 16);
  EXPECT_EQ(std::string(list[0], kUpgVerLen), "9000000000003700");
  EXPECT_EQ(std::string(list[1], kUpgVerLen), "0101020203033700");
  EXPECT_EQ(std::string(list[15], kUpgVerLen), "0002000000003700");
  ASSERT_EQ(search_updfile(list, 3, -1), 3);
  // Nothing stays mounted after a search but the work RAM disk.
  const std::string mounts = testutil::ReadFile(root.path() + "/proc/mounts");
  EXPECT_EQ(mounts.find("/upgrade/sd"), std::string::npos) << mounts;
}

TEST(upgrade, ApplicationVersionRules) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  // The four names differ in the last four characters alone, which are the application version.
  UpgradeRoot::with_md5(a, "hx930-0000000000003600.tgz", "x");
  UpgradeRoot::with_md5(a, "hx930-0000000000003471.tgz", "x");
  UpgradeRoot::with_md5(a, "hx930-0000000000003707.tgz", "x");
  UpgradeRoot::with_md5(a, "hx930-0000000000003472.tgz", "x");
  char list[kUpgListMax][kUpgVerLen];
  // Without TW2864 chips: all but 3471.
  ASSERT_EQ(search_updfile(list, 16, -1), 3);
  // The order is 3707, 3600, 3472, so the last entry also proves that 3471 was the one left out.
  EXPECT_EQ(std::string(list[2], kUpgVerLen), "0000000000003472");
  // With them only 3707 and later.
  UPG_ChipOps()->tw2864_check = [] { return 0; };
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  EXPECT_EQ(std::string(list[0], kUpgVerLen), "0000000000003707");
  EXPECT_EQ(ApVerBackwardChecking("hx930-0000000000003600.tgz"), 0);
  // The default check reports no such chips here, so the 3600 package that was just refused is
  // accepted again.
  UPG_ResetChipOps();
  EXPECT_EQ(ApVerBackwardChecking("hx930-0000000000003600.tgz"), 1);
  EXPECT_EQ(ApVerBackwardChecking("hx930-0000000000003471.tgz"), 0);

  // A bad digest alone gives -1.
  testutil::Sh("rm -f " + UpgradeRoot::q(a) + "/*");
  UpgradeRoot::with_md5(a, kUpgradePkg, "x");
  // The companion still describes "x". The search reports -1 and not 0, because a package was
  // there but did not match its digest.
  testutil::WriteFile(a + "/" + kUpgradePkg, "swapped");
  EXPECT_EQ(search_updfile(list, 16, -1), -1);
}

TEST(upgrade, FpgaModeAsksTheRunningFpga) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  testutil::WriteFile(root.path() + "/proc/cpuinfo", "processor\t: 0\nhwinfo\t\t: HX930-FPGA-F1\n");
  // Has the FPGA version read again from the cpuinfo text just written.
  FW_RereadFpgaVer();
  // These files have no companion and two of them are still listed, so this mode does not ask for
  // a digest. Left out are 00E3, which does not go with the running F1, and 12345, whose version
  // has five characters.
  for (const char* n : {"hx930-00F2.fpg", "hx930-00E3.fpg", "hx930-1234.fpg", "hx930-12345.fpg"})
    testutil::WriteFile(a + "/" + n, "fpga");
  char list[kUpgListMax][kUpgVerLen];
  EXPECT_EQ(search_updfile(list, 16, 4), 2);
  // An FPGA version fills just the first four characters of its entry.
  EXPECT_EQ(std::string(list[0], 4), "1234");
  EXPECT_EQ(std::string(list[1], 4), "00F2");
  FW_RereadFpgaVer();
}

struct Parts {
  // The root file system and the kernel are longer than one flash block of 128 KiB, so their burns
  // cross block boundaries. The application is copied as a file.
  std::string rfs = bytes(300 * 1024, 'r'), ker = bytes(150 * 1024, 'k'), app = bytes(5000, 'a');
};

// rfs_ver changes the name of the component inside the package, not the name of the package. The
// version rule can thus be tested while the list entry stays the same.
std::vector<std::pair<std::string, std::string>> four(UpgradeRoot& root, const Parts& p, const char* rfs_ver = "0101") {
  return {{std::string("hx930-") + rfs_ver + ".rfs", p.rfs},
          {"hx930-3700.ppc", p.app},
          {"hx930-0202.ker", p.ker},
          {"hx930-0303.ocx", root.web_files("<html>new</html>")}};
}

TEST(upgrade, LocalUpgradeLandsEveryComponent) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  Parts p;
  // This old application file and the stale web page below must be gone after the upgrade, not
  // merely be joined by the new ones.
  testutil::WriteFile(root.path() + "/mtd0/hx930-embed.old", "old");
  testutil::WriteFile(root.path() + "/mtd1/web/stale.html", "stale");
  root.package(a, kUpgradePkg, four(root, p));
  int watchdog_offs = 0;
  // The hook below is a lambda without captures, so it reaches the local counter through a static
  // pointer.
  static int* offs = &watchdog_offs;
  BOARD_UpOps()->SoftWatchdogSet = [](int on, int) {
    if (!on) ++*offs;
    return 0;
  };
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  ASSERT_EQ(LocalUpgrade(0, 0, "0000-0000-0000-0000"), 0);
  EXPECT_EQ(watchdog_offs, 1);
  // The partition may be larger than the image, so its beginning is compared over the image's
  // length.
  EXPECT_EQ(UpgradeRoot::head(root.part_file(2), p.rfs.size()), p.rfs);
  EXPECT_EQ(UpgradeRoot::head(root.part_file(1), p.ker.size()), p.ker);
  EXPECT_EQ(testutil::ReadFile(root.path() + "/mtd0/hx930-embed.bz2"), p.app);
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/mtd0/hx930-embed.old"));
  EXPECT_EQ(testutil::ReadFile(root.path() + "/mtd1/web/index.html"), "<html>new</html>");
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/mtd1/web/stale.html"));
  // Four digits and the terminating zero.
  char ap[5];
  EXPECT_EQ(GetUpgradedApVer(ap), 0);
  EXPECT_STREQ(ap, "3700");
  // The RAM disk came from the board, nothing of the host was mounted.
  const std::string j = root.journal();
  EXPECT_NE(j.find("run /sbin/mke2fs /dev/ram2"), std::string::npos) << j;
  EXPECT_NE(j.find("run /bin/mount /dev/ram2 /upgrade/upd_files"), std::string::npos) << j;
  // This reads the mount table of the host process, while the line below reads the simulated one
  // under the root.
  EXPECT_EQ(testutil::ReadFile("/proc/self/mounts").find(root.path()), std::string::npos);
  // The medium is let go afterwards.
  EXPECT_EQ(testutil::ReadFile(root.path() + "/proc/mounts").find("/upgrade/sda"), std::string::npos);
}

TEST(upgrade, PreactionGoesThroughTheRunnerOnce) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  Parts p;
  // The preaction script is packed as an extra file, so it comes without a companion and the
  // upgrade still accepts the package.
  root.package(a, kUpgradePkg, four(root, p), {{"preaction", "touch /tmp/preaction-ran\n"}});
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  ASSERT_EQ(LocalUpgrade(0, 0, ""), 0);
  const std::string j = root.journal();
  const std::string line = "/bin/sh '/upgrade/upd_files/preaction'";
  const size_t at = j.find(line);
  ASSERT_NE(at, std::string::npos) << j;
  // Searching on from just behind the first hit shows that the script was started once and not
  // twice.
  EXPECT_EQ(j.find(line, at + 1), std::string::npos) << j;
  // The simulated runner notes the command in the journal without executing it, so the file that
  // the script would create must not exist.
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/tmp/preaction-ran"));
}

TEST(upgrade, SameRootFileSystemVersionRules) {
  // An equal version is skipped unless force is set. A different one is burnt without force, as
  // the rows 9999 and 0102 show.
  struct Case {
    const char* file_ver;
    int force;
    bool burnt;
  } cases[] = {{"0101", 0, false}, {"0101", 1, true}, {"9999", 0, true}, {"0102", 0, true}};
  for (const Case& c : cases) {
    UpgradeRoot root;
    const std::string a = root.stick("sda");
    // The flash holds root file system version 0101.
    std::string hdr(64, '\0');
    // The version text "ver:0101" takes the 8 bytes from offset 32 of the 64-byte header.
    // GetRFSVer reads it back below, which proves the preparation before the upgrade relies on it.
    hdr.replace(32, 8, "ver:0101");
    const int fd = open(root.part_file(2).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(pwrite(fd, hdr.data(), hdr.size(), 0), 64);
    close(fd);
    char cur[5];
    ASSERT_EQ(GetRFSVer(cur), 0);
    ASSERT_STREQ(cur, "0101");
    Parts p;
    root.package(a, kUpgradePkg, four(root, p, c.file_ver));
    char list[kUpgListMax][kUpgVerLen];
    ASSERT_EQ(search_updfile(list, 16, -1), 1);
    // Leaving out the equal root file system is no error: the result is 0 in all four rows.
    ASSERT_EQ(LocalUpgrade(0, c.force, ""), 0);
    EXPECT_EQ(UpgradeRoot::head(root.part_file(2), p.rfs.size()) == p.rfs, c.burnt) << c.file_ver << " force " << c.force;
  }
}

TEST(upgrade, FailedRootFileSystemBurnStopsBeforeTheRest) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  Parts p;
  testutil::WriteFile(root.path() + "/mtd0/hx930-embed.bz2", "running");
  // Kept for comparison: after the failed burn the kernel partition must be byte for byte the
  // same.
  const std::string kernel_before = root.part(1);
  root.package(a, kUpgradePkg, four(root, p));
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  std::vector<std::string> reply;
  // The root file system is burnt before the kernel and the application, so the armed failure
  // strikes while those two are still untouched.
  ASSERT_EQ(SIM_Execute("mtd fail 5", &reply), 0);
  EXPECT_EQ(LocalUpgrade(0, 0, ""), -1);
  EXPECT_EQ(testutil::ReadFile(root.path() + "/mtd0/hx930-embed.bz2"), "running");
  EXPECT_EQ(root.part(1), kernel_before);
  char ap[5];
  // No application was installed, so there is no upgraded version to report.
  EXPECT_EQ(GetUpgradedApVer(ap), -1);
  // Disarms what may be left of the failure, so that it cannot strike in a later test.
  SIM_MtdFailNext(0);
}

TEST(upgrade, RefusesWhatWasNotListedOrChanged) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  Parts p;
  root.package(a, kUpgradePkg, four(root, p));
  char list[kUpgListMax][kUpgVerLen];
  ASSERT_EQ(search_updfile(list, 16, -1), 1);
  // Swapped after the listing: new bytes, the old companion.
  const std::string good = testutil::ReadFile(a + "/" + kUpgradePkg);
  // The appended bytes change the digest while the list still holds the package. LocalUpgrade must
  // therefore compare the digest again and refuse before anything is unpacked.
  testutil::WriteFile(a + "/" + kUpgradePkg, good + "tail");
  EXPECT_EQ(LocalUpgrade(0, 0, ""), -1);
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/upgrade/upd_files/hx930-0101.rfs"));
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/mtd0/hx930-embed.bz2"));
  // Outside the list.
  EXPECT_EQ(LocalUpgrade(1, 0, ""), -1);
  EXPECT_EQ(LocalUpgrade(-1, 0, ""), -1);
  // A package nobody chose in the network folder.
  EXPECT_EQ(NetUpgrade(0), -1);
  EXPECT_FALSE(UpgradeRoot::exists(root.path() + "/mtd0/hx930-embed.bz2"));
}

TEST(upgrade, HostileNamesRunNothingElse) {
  UpgradeRoot root;
  const std::string a = root.stick("sda");
  Parts p;
  // Version parts of 12 characters that a shell would act on. A name with
  // blanks does not match its md5sum line and is never listed.
  struct Case {
    // Each text has 12 characters, which with "3700" makes the full 16. If a shell ever acted on
    // ">cna", it would create an empty file of that name, and the loop below looks for it.
    const char* ver;
    bool listed;
  } cases[] = {{"0'1;>cna;'03", true}, {"$(>cna)00000", true}, {"`>cna`000000", true}, {"0 1 $(>cna)0", false}};
  for (const Case& c : cases) {
    const std::string n = std::string("hx930-") + c.ver + "3700.tgz";
    testutil::Sh("rm -f " + UpgradeRoot::q(a) + "/*");
    // Removes the result of the row before, so that the file's existence below speaks for this
    // row.
    unlink((root.path() + "/mtd0/hx930-embed.bz2").c_str());
    root.package(a, n, four(root, p));
    char list[kUpgListMax][kUpgVerLen];
    ASSERT_EQ(search_updfile(list, 16, -1), c.listed ? 1 : -1) << n;
    // For the row with blanks the search returned -1 and listed nothing, so index 0 is refused.
    EXPECT_EQ(LocalUpgrade(0, 0, ""), c.listed ? 0 : -1) << n;
    EXPECT_EQ(UpgradeRoot::exists(root.path() + "/mtd0/hx930-embed.bz2"), c.listed) << n;
    // Covers the folders where a stray command could have run. The "." is the working directory of
    // the test itself.
    for (const std::string& where : {root.path(), root.path() + "/tmp", root.path() + "/upgrade/upd_files",
                                     root.path() + "/upgrade/sda", std::string(".")})
      EXPECT_FALSE(UpgradeRoot::exists(where + "/cna")) << n << " " << where;
  }
}

}  // namespace

namespace {

TEST(upgrade, WebUploadFolderOnly) {
  UpgradeRoot root;
  const std::string net = root.path() + "/upgrade/net";
  testutil::Sh("mkdir -p " + UpgradeRoot::q(net));
  Parts p;
  // An empty upload folder gives 0, which differs from the -1 for a package that was found but
  // refused.
  EXPECT_EQ(SearchUpdFileRemote("/upgrade/net"), 0);
  root.package(net, kUpgradePkg, four(root, p));
  EXPECT_EQ(SearchUpdFileRemote("/upgrade/sda/upd_930s"), 0);  // not the upload folder
  struct Case {
    const char* what;
    const char* md5;  // companion text, or null to keep the right one
    int tw2864;
    // The middle row has a correct digest but fails by version: the package carries application
    // 3700, and with TW2864 chips 3707 is the lowest accepted.
    int result;
  } cases[] = {{"bad digest", "0123456789abcdef0123456789abcdef  x\n", -1, -1},
               {"old application on TW2864", nullptr, 0, -1},
               {"good", nullptr, -1, 1}};
  // Kept because the first row overwrites the companion and the later rows need the right one
  // back.
  const std::string good_md5 = testutil::ReadFile(net + "/" + kUpgradePkg + ".md5");
  for (const Case& c : cases) {
    testutil::WriteFile(net + "/" + kUpgradePkg + ".md5", c.md5 ? c.md5 : good_md5);
    // Static, because the lambda has no captures and must still see the value of the current row.
    static int chips;
    chips = c.tw2864;
    UPG_ChipOps()->tw2864_check = [] { return chips; };
    EXPECT_EQ(SearchUpdFileRemote("/upgrade/net"), c.result) << c.what;
  }
  // Depends on the last row being the good one, whose search left the package chosen. With a
  // refused row at the end there would be nothing to apply.
  EXPECT_EQ(NetUpgrade(0), 0);
  EXPECT_EQ(testutil::ReadFile(root.path() + "/mtd0/hx930-embed.bz2"), p.app);
  EXPECT_TRUE(UpgradeRoot::exists(net + "/" + kUpgradePkg));  // left as it was on success
}

}  // namespace
