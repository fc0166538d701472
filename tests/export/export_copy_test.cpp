// The copy step onto a stand-in USB disk and the flash, the tree walkers,
// and the player bundle with its autorun.inf.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/state/state_desc.h"
#include "export/export_copy.h"
#include "export/export_player.h"
#include "export/export_web_ops.h"
#include "hal/root_path.h"
#include "disk/disk_mount.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Every file under dir with its content, by relative path.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> t;
  // A missing folder gives an empty map, because the recursive iterator would throw on it.
  if (!fs::exists(dir)) return t;
  // Only regular files are collected, so comparing two trees says nothing about empty folders.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) t[fs::relative(e.path(), dir).string()] = testutil::ReadFile(e.path().string());
  return t;
}

// Holds a small work tree and a request that points at it. The web table and the model id belong
// to the whole process, so both are saved before a test changes them and put back in TearDown.
class export_copy : public testing::Test {
 protected:
  void SetUp() override {
    SIM_DisksClear();
    // A work tree as the generators and the signer leave it.
    for (const auto& [f, text] : std::map<std::string, std::string>{
             {"/export/EXP_abc123/NORMAL/[000001].drv", std::string(300000, 'd')},
             {"/export/EXP_abc123/NORMAL/[000001].sig", "sig"},
             {"/export/EXP_abc123/readme.txt", "readme\r\n"},
             {"/export/EXP_abc123/EVENT/0001/[000000].drv", "event"}}) {
      fs::create_directories(fs::path(ROOT_Path(f.c_str())).parent_path());
      ASSERT_TRUE(testutil::WriteFile(ROOT_Path(f.c_str()), text));
    }
    // A folder that ext filesystems create by themselves. The file in it gives the copy and the
    // size count something to get wrong if they entered it.
    fs::create_directories(ROOT_Path("/export/EXP_abc123/lost+found"));
    ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/export/EXP_abc123/lost+found/junk"), "x"));
    memset(&info_, 0, sizeof info_);
    snprintf(info_.TmpDir, sizeof info_.TmpDir, "/export/EXP_abc123/");
    snprintf(info_.PlayerTmpDir, sizeof info_.PlayerTmpDir, "/export/PLAYER_XXXXXX");
    snprintf(info_.FakeDir, sizeof info_.FakeDir, "/20231114/221320/");
    // Relative to the Player folder at the disk's root, which is why it starts with "..".
    snprintf(info_.FirstFileName, sizeof info_.FirstFileName, "../20231114/221320/NORMAL/[000001].drv");
    info_.ExpFormat = kExpFormatDrv;
    saved_model_ = DVR_GetStateDesc()->model_id;
    DVR_GetStateDesc()->model_id = 7;
  }
  void TearDown() override {
    SIM_DisksClear();
    *EXP_WebOps() = saved_web_;
    DVR_GetStateDesc()->model_id = saved_model_;
  }
  // A folder-backed USB disk at sdb.
  void Disk() {
    // The folder must exist before the disk is attached, since it holds the disk's content. Tests
    // can then look at the copy there without mounting anything.
    fs::create_directories(ROOT_Path("/board/disks/usb"));
    ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"},
                              {"sg", "1"},
                              {"scsi", "1:0:0:0"},
                              {"bus", "usb"},
                              {"folder", "/board/disks/usb"},
                              {"figures", "1073741824:1000000000:1000"}}),
              0);
    snprintf(info_.DevInfo.dev_path, sizeof info_.DevInfo.dev_path, "/dev/sdb");
    info_.DevInfo.ready = 1;
  }
  std::string Mounts() const { return testutil::ReadFile(root_.path() + "/proc/mounts"); }

  testutil::TempRoot root_;
  tExpInfo info_;
  // Copied when the fixture is constructed, so before SetUp and before a test replaces an entry.
  tExportWebOps saved_web_ = *EXP_WebOps();
  uint32_t saved_model_ = 0;
};

TEST_F(export_copy, TreeWalkersAndNames) {
  // The clip, the signature, the readme with its CR LF and the event file make 300016 bytes. The
  // one byte in lost+found is not counted.
  EXPECT_EQ(EXP_CalTotalSize(1, "/export/EXP_abc123"), 300000u + 3 + 8 + 5);
  EXPECT_EQ(EXP_CalTotalSize(0, "/export/EXP_abc123"), 8u);
  EXPECT_EQ(EXP_CalTotalSize(1, "/nowhere"), 0u);
  char name[256];
  // Written only after the sizes are checked, as it would add a byte to them. The capital
  // extension shows that the search ignores case.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/export/EXP_abc123/Player.EXE"), "p"));
  EXPECT_EQ(EXP_GetFirstFileExt(".exe", "/export/EXP_abc123", name), 0);
  EXPECT_STREQ(name, "Player.EXE");
  EXPECT_EQ(EXP_GetFirstFileExt(".exe", "/export/EXP_abc123/NORMAL", name), -1);
  // An array and not a pointer to a literal, because the path is changed in place. The result 3 is
  // the number of slashes replaced.
  char path[] = "../a/b/[000001].drv";
  EXPECT_EQ(EXP_PathToDos(path), 3);
  EXPECT_STREQ(path, "..\\a\\b\\[000001].drv");
}

TEST_F(export_copy, CopiesTheTreeWithProgressAndCountsFailures) {
  // The total that progress is measured against. CurSize starts at 0 from the fixture and must end
  // equal to it, so the copy has to count the same files as EXP_CalTotalSize and leave out
  // lost+found too.
  info_.RealSize = EXP_CalTotalSize(1, info_.TmpDir);
  // A file in the folder's place: each top entry fails, lost+found is left out.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/afile"), "f"));
  // The result counts failed top entries: NORMAL, EVENT and readme.txt. No request is passed, so
  // this attempt leaves CurSize alone.
  EXPECT_EQ(EXP_CopyDir(1, info_.TmpDir, "/afile", nullptr), 3);
  fs::create_directories(ROOT_Path("/copy"));
  ASSERT_EQ(EXP_CopyDir(1, info_.TmpDir, "/copy", &info_), 0);
  auto want = Tree(ROOT_Path("/export/EXP_abc123"));
  want.erase("lost+found/junk");
  EXPECT_EQ(Tree(ROOT_Path("/copy")), want);
  EXPECT_EQ(info_.CurSize, info_.RealSize);
  // Not recursive: the files of the top only.
  fs::create_directories(ROOT_Path("/flat"));
  ASSERT_EQ(EXP_CopyDir(0, info_.TmpDir, "/flat", nullptr), 0);
  EXPECT_EQ(Tree(ROOT_Path("/flat")).size(), 1u);
  // A folder in the way of a file, and a missing source.
  fs::create_directories(ROOT_Path("/blocked/readme.txt"));
  // The target name is taken by a folder, so readme.txt lands inside that folder and this is not
  // counted as a failure.
  EXPECT_EQ(EXP_CopyDir(0, info_.TmpDir, "/blocked", nullptr), 0) << "a folder target keeps the name inside";
  EXPECT_EQ(EXP_CopyFile("/nowhere", "/copy", nullptr), 1);
  EXPECT_EQ(EXP_CopyDir(1, "/nowhere", "/copy", nullptr), 1);
}

TEST_F(export_copy, DiskCopyPutsTheTreeUnderItsFolderAndTheBundleAtTheRoot) {
  Disk();
  // Must come before the copy: it builds the bundle and puts the real folder name in place of the
  // XXXXXX template in PlayerTmpDir, from which EXP_CopyMain takes it.
  ASSERT_EQ(EXP_GenPlayer(&info_), 0);
  ASSERT_EQ(EXP_CopyMain(&info_), 0);
  auto want = Tree(ROOT_Path("/export/EXP_abc123"));
  want.erase("lost+found/junk");
  EXPECT_EQ(Tree(ROOT_Path("/board/disks/usb/20231114/221320")), want);
  for (const char* f : {"autorun.inf", "Player/Player.exe", "Player/resource/Player.ico",
                        "Player/resource/Remote320Web.ocx", "Player/resource/RivurUruroz.ocx",
                        "Player/resource/expand", "Player/resource/gpg124", "Player/resource/Components.cab"})
    EXPECT_TRUE(fs::exists(ROOT_Path((std::string("/board/disks/usb/") + f).c_str()))) << f;
  // The temporary mount point has EXP_CopyMain in its name, so finding no such text in the mount
  // table means that it was released.
  EXPECT_EQ(Mounts().find("EXP_CopyMain"), std::string::npos) << "unmounted after";
  // The cabinets' leftovers are gone from the working folder.
  for (const char* f : {"/Remote320Web.ocx", "/RivurUruroz.ocx", "/DadiriDod.inf", "/RivurUruroz.inf"})
    EXPECT_FALSE(fs::exists(root_.path() + f)) << f;
}

// The three digits after -DT are the date format, time format and order from the web table, here
// 2, 1 and 0, or 000 without that entry. -M07 is the fixture's model id 7 in two digits. The plain
// case runs first because the replaced entry stays until TearDown.
TEST_F(export_copy, AutorunNamesThePlayerAndTheFirstClip) {
  struct Case {
    bool web_row;
    const char* want;
  } cases[] = {
      {false,
       "[autorun]\r\nopen=Player\\Player.exe ..\\20231114\\221320\\NORMAL\\[000001].drv -DT000 -M07\r\n"
       "icon=Player\\resource\\Player.ico\r\n"},
      {true,
       "[autorun]\r\nopen=Player\\Player.exe ..\\20231114\\221320\\NORMAL\\[000001].drv -DT210 -M07\r\n"
       "icon=Player\\resource\\Player.ico\r\n"},
  };
  for (const Case& c : cases) {
    if (c.web_row)
      EXP_WebOps()->RMT_GetDateTimeFormat = [](int* d, int* t, int* o) {
        *d = 2, *t = 1, *o = 0;
        return 0;
      };
    // The previous round replaced the template with a real folder name, so it is written again.
    snprintf(info_.PlayerTmpDir, sizeof info_.PlayerTmpDir, "/export/PLAYER_XXXXXX");
    ASSERT_EQ(EXP_GenPlayer(&info_), 0);
    EXPECT_EQ(testutil::ReadFile(ROOT_Path((std::string(info_.PlayerTmpDir) + "/autorun.inf").c_str())), c.want);
  }
}

TEST_F(export_copy, VoiceAlarmGoesToFlashAndOtherTargetsFail) {
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/export/EXP_abc123/digital_deterrent/deterrent_03.adpcm"), "adpcm"));
  // A number other than 0 selects the voice alarm route, and 3 matches deterrent_03.adpcm. The
  // file goes to /mtd0, so no disk is attached.
  info_.DeterrentNo = 3;
  fs::create_directories(ROOT_Path("/mtd0"));
  ASSERT_EQ(EXP_CopyMain(&info_), 0);
  EXPECT_EQ(testutil::ReadFile(ROOT_Path("/mtd0/digital_deterrent/deterrent_03.adpcm")), "adpcm");
  // A disk that does not mount.
  info_.DeterrentNo = 0;
  snprintf(info_.DevInfo.dev_path, sizeof info_.DevInfo.dev_path, "/dev/sdq");
  EXPECT_EQ(EXP_CopyMain(&info_), -1);
}

// A file that does not fit must fail the whole copy, yet the remaining files must still be tried
// and the disk unmounted. This needs a real filesystem with a size limit, so a loop image replaces
// the folder-backed disk.
TEST_F(export_copy, AFullDiskFailsTheCopyAfterCopyingTheRest) {
  if (!SIM_LoopMountsPermitted()) GTEST_SKIP() << "loop mounts in a private mount namespace are not permitted here";
  // A clip larger than the whole disk, and empty files that need no room.
  ASSERT_TRUE(testutil::WriteFile(ROOT_Path("/export/EXP_abc123/NORMAL/[000002].drv"), std::string(3 << 20, 'b')));
  for (const char* f : {"/export/EXP_abc123/a.kml", "/export/EXP_abc123/zz.txt", "/export/EXP_abc123/NORMAL/[000009].sig"})
    ASSERT_TRUE(testutil::WriteFile(ROOT_Path(f), ""));
  const std::string img = root_.path() + "/board/disks/usb.img";
  fs::create_directories(root_.path() + "/board/disks");
  ASSERT_TRUE(testutil::WriteFile(img, ""));
  // Makes a sparse 2 MiB file, smaller than the 3 MiB clip. mke2fs needs -F because the target is
  // not a block device.
  ASSERT_EQ(truncate(img.c_str(), 2 << 20), 0);
  ASSERT_EQ(testutil::Run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext2", img}).exit_code, 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"bus", "usb"}, {"image", "/board/disks/usb.img"}}), 0);
  snprintf(info_.DevInfo.dev_path, sizeof info_.DevInfo.dev_path, "/dev/sdb");
  // EXP_GenPlayer has not run here, so the template is cleared and does not name a folder that was
  // not made.
  info_.PlayerTmpDir[0] = '\0';
  EXPECT_EQ(EXP_CopyMain(&info_), -1);
  EXPECT_EQ(Mounts().find("EXP_CopyMain"), std::string::npos) << "unmounted after";
  // Checks without repairing, and before the image is mounted again. Exit code 0 means that the
  // failed copy left the filesystem consistent.
  EXPECT_EQ(testutil::Run({"/usr/sbin/e2fsck", "-fn", img}).exit_code, 0);
  fs::create_directories(ROOT_Path("/check"));
  ASSERT_EQ(Dev_Mount("/dev/sdb", "/check", kFsIndexAny), 0);
  // Read into memory, so the disk can be unmounted before the checks.
  const auto on_disk = Tree(ROOT_Path("/check/20231114/221320"));
  EXPECT_EQ(Dev_uMount("/check"), 0);
  for (const char* f : {"a.kml", "zz.txt", "NORMAL/[000009].sig"}) {
    ASSERT_TRUE(on_disk.count(f)) << f << " was not copied after the failure";
    EXPECT_EQ(on_disk.at(f), "") << f;
  }
  ASSERT_TRUE(on_disk.count("NORMAL/[000002].drv"));
  // The cut-off clip stays on the disk under its own name, so its presence there does not mean
  // that it is complete.
  EXPECT_LT(on_disk.at("NORMAL/[000002].drv").size(), 3u << 20);
}

}  // namespace
