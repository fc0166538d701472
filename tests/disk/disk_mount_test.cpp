// ctest-labels: sim
#include "disk/disk_mount.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/runner_policy.h"
#include "disk/nfs_umount.h"
#include "disk_fixture.h"
#include "hal/hal.h"
#include "sim/board_mounts.h"

namespace {

// Checks mounting, unmounting and mount table lookups against a simulated board. Each test builds
// a temporary root, makes the mount points under it, and then calls the disk functions or the
// layer below them. Results are judged by return codes, by the root's mounts text and by the
// journal of requests. The journal search is a substring match over the lines so far, so it shows
// that a request was made but not when. One test also runs an RPC server on a loopback socket, and
// another formats and mounts a real image.
bool journal_has(const std::string& text) {
  for (const std::string& l : SIM_JournalLines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(DevMount, IndexAndPartitionRules) {
  DiskRoot root;
  const std::string r = root.path();
  // mkdir makes one level and its result is ignored here, so /board/disks has to exist already. A
  // mount point that failed to appear would only show later as a failing mount.
  for (const char* d : {"/board/disks/f", "/ext_000", "/ext_001", "/ext_002"}) mkdir((r + d).c_str(), 0755);
  // One MiB of zero bytes carries no file system signature, so no type that is tried on it can
  // mount.
  testutil::WriteFile(r + "/board/disks/blank.img", std::string(1 << 20, '\0'));
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"folder", "/board/disks/f"}}), 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sdb"}, {"sg", "1"}, {"image", "/board/disks/blank.img"}}), 0);

  EXPECT_EQ(Dev_Mount("/dev/sda", "/ext_000", kFsIndexAny), 0);  // ext3 on "/dev/sda1" first
  EXPECT_NE(root.mounts().find("/dev/sda1 /ext_000 ext3 rw,nosuid,nodev,noexec,nosymfollow,noatime"), std::string::npos);
  EXPECT_EQ(Dev_Mount("/dev/sdb", "/ext_001", kFsIndexAny), -1);  // blank: never tmpfs
  EXPECT_EQ(root.mounts().find("/ext_001"), std::string::npos);
  EXPECT_EQ(Dev_Mount("/dev/sdb", "/ext_001", kFsIndexTmpfs), 0);  // asked for, tmpfs mounts
  EXPECT_NE(root.mounts().find("/dev/sdb0 /ext_001 tmpfs"), std::string::npos);
  // The NFS index does not accept a plain device name, even though this partition exists and is
  // mounted elsewhere.
  EXPECT_EQ(Dev_Mount("/dev/sda1", "/ext_002", kFsIndexNfs), -1);
  EXPECT_EQ(Dev_Mount("", "/ext_002", kFsIndexAny), -1);
  EXPECT_EQ(Dev_Mount(nullptr, "/ext_002", kFsIndexAny), -1);
  EXPECT_EQ(Dev_Mount("/dev/sda1", nullptr, kFsIndexAny), -1);
  // These three calls go below Dev_Mount to pin the errno for each refusal: a point still occupied
  // by the first mount, a point with no directory, and a disk that was never attached.
  EXPECT_EQ(hal_mount("/dev/sda1", "/ext_000", "ext3", 0, nullptr), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(hal_mount("/dev/sda1", "/nowhere", "ext3", 0, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(hal_mount("/dev/sdc1", "/ext_002", "ext3", 0, nullptr), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(Dev_uMount("/ext_000"), 0);
  EXPECT_EQ(Dev_uMount("/ext_001"), 0);
  // "/ext_00" is the common start of all three points, so one search shows that no row is left for
  // any of them.
  EXPECT_EQ(root.mounts().find("/ext_00"), std::string::npos);
}

TEST(DevMount, NfsThroughTheMountProgram) {
  DiskRoot root;
  const std::string r = root.path();
  for (const char* d : {"/ext_nas", "/nas", "/nas/127.0.0.1", "/nas/127.0.0.1/share"}) mkdir((r + d).c_str(), 0755);
  testutil::WriteFile(r + "/nas/127.0.0.1/share/a.txt", "on the share");
  // No type is named here; the host:/path form of the source is enough to select the NFS route.
  EXPECT_EQ(Dev_Mount("127.0.0.1:/share", "/ext_nas", kFsIndexAny), 0);
  EXPECT_TRUE(journal_has("run /bin/mount -t nfs -o rw,rsize=16384,wsize=16384,soft,tcp,nolock,noatime,"
                          "nosuid,nodev,noexec 127.0.0.1:/share /ext_nas"));
  EXPECT_TRUE(journal_has("hal mount 127.0.0.1:/share /ext_nas nfs"));
  EXPECT_NE(root.mounts().find("127.0.0.1:/share /ext_nas nfs rw,nosuid,nodev,noexec,nosymfollow"), std::string::npos)
      << root.mounts();
  // Reading the file through the mount point shows that the share's content is reachable, not
  // merely that a row was added to the table.
  EXPECT_EQ(testutil::ReadFile(r + "/ext_nas/a.txt"), "on the share");
  EXPECT_NE(Dev_MountNfs("127.0.0.1:/share", "/ext_nas"), 0);  // busy
  EXPECT_EQ(hal_umount("/ext_nas"), 0);
  EXPECT_EQ(root.mounts().find("/ext_nas"), std::string::npos);

  struct Failure {
    const char* src;
    const char* message;
  } failures[] = {{"127.0.0.1:/gone", "failed: No such file or directory"},
                  {"127.0.0.1:/share/../..", "failed: Invalid argument"}};
  for (const Failure& f : failures) {
    // The result is a wait status. A request refused before anything runs gives -1, for which
    // WIFEXITED is false, so the check below accepts only a program that ran and exited with an
    // error.
    int st = Dev_MountNfs(f.src, "/ext_nas");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << f.src;
    EXPECT_TRUE(journal_has(std::string("mount: mounting ") + f.src + " on /ext_nas " + f.message)) << f.src;
  }
  EXPECT_EQ(root.mounts().find("/ext_nas"), std::string::npos);
  // Other mounts stay journaled and answered, never performed.
  EXPECT_EQ(RUN_Argv({"/bin/mount", "-t", "ext3", "/dev/sda1", "/ext_nas"}, nullptr), 0);
  EXPECT_TRUE(journal_has("run /bin/mount -t ext3 /dev/sda1 /ext_nas"));
  EXPECT_EQ(root.mounts().find("/ext_nas"), std::string::npos);
  // Each row breaks one rule: a blank in the source, a source starting with a dash, a path that is
  // not absolute, a mount point starting with a dash, a tab in the path, and an empty host.
  struct Case {
    const char* src;
    const char* dst;
  } refused[] = {{"1.2.3.4:/a -o exec", "/ext_nas"}, {"-o:/x", "/ext_nas"}, {"host:relative", "/ext_nas"},
                 {"h:/a", "-x"}, {"h:/a\tb", "/ext_nas"}, {":/a", "/ext_nas"}};
  for (const Case& c : refused) {
    // An unchanged line count shows that the refusal comes before any program or mount request is
    // journaled.
    size_t before = SIM_JournalLines().size();
    EXPECT_EQ(Dev_MountNfs(c.src, c.dst), -1) << c.src;
    EXPECT_EQ(SIM_JournalLines().size(), before) << c.src;  // nothing run
  }
  // With an explicit type index the host:/path form no longer selects NFS. The source is handled
  // like a disk name and gets a 0 appended, as /dev/sdb became /dev/sdb0 for tmpfs.
  EXPECT_EQ(Dev_Mount("127.0.0.1:/share", "/ext_nas", 3), -1);  // a local "fat" source then
  EXPECT_TRUE(journal_has("hal mount 127.0.0.1:/share0 /ext_nas fat"));
}

TEST(DevMount, Lookups) {
  DiskRoot root;
  // The rows are chosen to collide: a line with too few fields, two devices on /ext_000, two
  // partitions of sda, and sdab1, whose name begins like those of sda.
  testutil::WriteFile(root.path() + "/proc/mounts",
                      "rootfs / rootfs rw 0 0\n"
                      "short line\n"
                      "/dev/sda1 /ext_000 ext3 rw,noatime 0 0\n"
                      "/dev/sda2 /ext_001 ext3 rw 0 0\n"
                      "/dev/sdb1 /ext_000 ext3 rw 0 0\n"
                      "/dev/sdab1 /ext_002 ext2 rw 0 0\n");
  char out[256];
  // A disk name matches its partitions by prefix and the first row wins, so sda1 answers here and
  // not sda2.
  EXPECT_EQ(Dev_GetMPT("/dev/sda", out), 0);
  EXPECT_STREQ(out, "/ext_000");
  EXPECT_EQ(Dev_nGetMPT("/dev/sda2", out, 9), 0);
  EXPECT_STREQ(out, "/ext_001");
  // The name has 9 characters. Cut to 8 it would read /dev/sda and find the sda1 row, so the -1
  // shows that the name's own length counts too.
  EXPECT_EQ(Dev_nGetMPT("/dev/sdab", out, 8), -1);  // longer names never match a length
  EXPECT_EQ(Dev_GetDevViaMount(out, "/ext_000"), 0);
  EXPECT_STREQ(out, "/dev/sdb1");  // the later line
  EXPECT_EQ(Dev_GetDevViaMount(out, "/ext_9"), -1);
  MtabEntry e;
  EXPECT_EQ(Dev_GetEntryViaMtab("short", &e), -1);
  EXPECT_EQ(Dev_GetEntryViaMtab("/ext_001", &e), 0);
  EXPECT_STREQ(e.dev, "/dev/sda2");
  EXPECT_STREQ(e.opts, "rw");
  EXPECT_EQ(Dev_GetMPT(nullptr, out), -1);
  // A mount point longer than a device's field is passed over, never copied.
  testutil::WriteFile(root.path() + "/proc/mounts", "/dev/sdc1 /" + std::string(200, 'm') + " ext3 rw 0 0\n");
  // One byte more than the field is reserved and filled with x. The mount point in the table is
  // 201 characters long, so an unbounded copy would overwrite that last byte.
  char mpt[kDevMptBytes + 1];
  memset(mpt, 'x', sizeof mpt);
  EXPECT_EQ(Dev_GetMPT("/dev/sdc", mpt), -1);
  EXPECT_EQ(mpt[kDevMptBytes], 'x');

}

TEST(DevMount, RmdirUnmountsFirst) {
  testutil::TempRoot root;
  std::filesystem::create_directories(root / "store/disk");
  std::filesystem::create_directories(root / "ext_001");
  ASSERT_EQ(hal_mount("/store/disk", "/ext_001", "ext3", 0, nullptr), 0);
  EXPECT_EQ(COM_Rmdir("/ext_001"), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "ext_001"));
  // The mounted directory must survive. Removing the tree while it was still mounted could have
  // deleted the source's content through the mount point.
  EXPECT_TRUE(std::filesystem::exists(root / "store/disk"));
  EXPECT_EQ(COM_Rmdir("/ext_001"), -1);
}

TEST(DevMount, UnmountOfAPointNotMounted) {
  DiskRoot root;
  mkdir((root.path() + "/ext_000").c_str(), 0755);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dev_uMount("/ext_000"), -1);
  EXPECT_EQ(Dev_uMount_Force("/ext_000"), -1);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The plain unmount is checked with its full error text, while for the forced one only the
  // prefix is fixed and the reason is left open.
  EXPECT_NE(out.find("umount(/ext_000) failed : Invalid argument"), std::string::npos) << out;
  EXPECT_NE(out.find("umount2(forced umount)(/ext_000) failed : "), std::string::npos) << out;
}

// A MOUNT v1 server on loopback that records the UMNT path.
std::string g_umnt_path;

// Answers calls to the test's RPC program. Procedure 3 is UMNT, whose directory argument is
// decoded and recorded before the reply goes out, so a client that has its answer can rely on the
// path being stored. Other procedures get an empty reply, and an argument that does not decode
// gets an RPC error instead.
void mount_prog(struct svc_req* rq, SVCXPRT* xprt) {
  if (rq->rq_proc == 3) {
    char* path = nullptr;
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(Dev_XdrDirPath), reinterpret_cast<caddr_t>(&path))) {
      svcerr_decode(xprt);
      return;
    }
    // The copy has to be made before svc_freeargs releases the decoded string. A null path is
    // recorded as an empty one.
    g_umnt_path = path ? path : "";
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(Dev_XdrDirPath), reinterpret_cast<caddr_t>(&path));
  }
  svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr);
}

TEST(DevMount, NfsUnmountTellsTheServer) {
  DiskRoot root;
  const std::string r = root.path();
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  // The socket was bound to port 0, so the kernel chose the port. This call writes it back into a,
  // from where it goes into the mountport option below.
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(sock, 8), 0);
  SVCXPRT* xprt = svctcp_create(sock, 0, 0);
  ASSERT_TRUE(xprt);
  ASSERT_TRUE(svc_register(xprt, 100005, 1, mount_prog, 0));  // 0: no port mapper
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) {
      // The descriptor set changes as connections open and close, so each round polls a fresh
      // copy. The 20 ms limit lets the loop notice stop even when no client calls.
      std::vector<pollfd> fds(svc_pollfd, svc_pollfd + svc_max_pollfd);
      if (poll(fds.data(), fds.size(), 20) > 0) svc_getreq_poll(fds.data(), static_cast<int>(fds.size()));
    }
  });

  mkdir((r + "/nas").c_str(), 0755);
  mkdir((r + "/ext_nas").c_str(), 0755);
  ASSERT_EQ(hal_mount("/nas", "/ext_nas", "nfs", 0, nullptr), 0);
  // Replaces the table after the mount is made, so that the unmount finds this row. Its mountport
  // option leads straight to the test server, which is not registered with a port mapper.
  testutil::WriteFile(r + "/proc/mounts", "127.0.0.1:/share /ext_nas nfs rw,addr=127.0.0.1,mountport=" +
                                              std::to_string(ntohs(a.sin_port)) + ",tcp 0 0\n");
  EXPECT_EQ(Dev_uMount("/ext_nas"), 0);
  EXPECT_EQ(g_umnt_path, "/share");
  // Without a colon the source cannot be split into host and path, which is reported as 1.
  EXPECT_EQ(Dev_NfsUmountRpc("no-colon", ""), 1);

  // The thread has to end before the service is unregistered and destroyed, because its loop uses
  // the RPC library's descriptor table and transport.
  stop = true;
  server.join();
  svc_unregister(100005, 1);
  svc_destroy(xprt);
}

TEST(DevMount, LoopMountedExt3PassesFsck) {
  DiskRoot root;
  if (!SIM_LoopMountsPermitted()) GTEST_SKIP() << "loop mounts in a private mount namespace are not permitted here";
  const std::string r = root.path(), img = r + "/board/disks/d.img";
  testutil::WriteFile(img, "");
  // Extends the empty file to 16 MiB without writing data. The file system then starts at byte 0,
  // with no partition table, although it is mounted as /dev/sda1.
  ASSERT_EQ(truncate(img.c_str(), 16 << 20), 0);
  ASSERT_EQ(testutil::Run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext3", img}).exit_code, 0);
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"image", "/board/disks/d.img"}}), 0);
  mkdir((r + "/ext_000").c_str(), 0755);
  ASSERT_EQ(Dev_Mount("/dev/sda", "/ext_000", kFsIndexAny), 0);
  EXPECT_NE(root.mounts().find("/dev/sda1 /ext_000 ext3"), std::string::npos);
  ASSERT_TRUE(testutil::WriteFile(r + "/ext_000/rec/file", std::string(100000, 'r')));
  struct statfs mine, real;
  ASSERT_EQ(hal_statfs("/ext_000", &mine), 0);
  ASSERT_EQ(statfs((r + "/ext_000").c_str(), &real), 0);
  // Equal block counts show that the board's statfs call reports the real mounted file system.
  // 0xEF53 is the magic number shared by ext2, ext3 and ext4.
  EXPECT_EQ(mine.f_blocks, real.f_blocks);
  EXPECT_EQ(mine.f_type, 0xEF53);
  EXPECT_EQ(Dev_uMount("/ext_000"), 0);
  // Must follow the unmount, since a mounted image may still have unwritten changes. -f forces a
  // full check, -n keeps it read-only, and exit code 0 means no errors were found.
  EXPECT_EQ(testutil::Run({"/usr/sbin/e2fsck", "-fn", img}).exit_code, 0);
}

}  // namespace
