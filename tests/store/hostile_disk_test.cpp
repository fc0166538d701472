// ctest-labels: writer
// Disks from other units holding device nodes, FIFOs and links where the
// store keeps its tables and folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <thread>

#include "mountns_util.h"
#include "store/event_writer.h"
#include "store/playback_reader.h"
#include "store/purge.h"
#include "store/store_setaside.h"
#include "store_fixture.h"

using namespace storetest;

namespace {


// A node of the list for file 1 of the disk, as the load would make it.
void ListFileOne(int m) {
  main_db db{};
  db.dir_no = 0;
  db.start_time = 1000;
  db.final_time = 1001;
  db.files_amount = 1;
  db.mount_no = static_cast<uint8_t>(m);
  db.start_file_no = 1;
  file_db_node* n = nullptr;
  ASSERT_EQ(list_new_node(&n, &db, 0), 0);
  file_db_node *head = nullptr, *tail = nullptr;
  // list_add_node works on the local head and tail, so both are fetched first and stored back
  // afterwards; without the last two calls the shared list would not show the new node.
  get_file_list_head(&head);
  get_file_list_tail(&tail);
  list_add_node(&head, &tail, n, 1);
  set_file_list_head(head);
  set_file_list_tail(tail);
}

// Every store call that opens a folder's tables, on disk m.
void TouchTables(int m) {
  // The disk and file number are chosen before record_init and the open. Refusal is checked for
  // recording and playback only; the pre-alarm and purge calls just have to return, and the
  // calling test then checks that nothing on the disk was touched.
  set_normal_file_no(0, 10);
  set_cur_mp(Mp(m).c_str());
  ASSERT_EQ(record_init(1 << 20), 0);
  EXPECT_NE(record_open_file(), 0);  // the folder's table cannot be taken
  record_close_normal_file();
  record_pre_alarm_open(2, 1, 5000, 0, 1);
  record_pre_alarm_close(2);
  // Gives playback and purge a file on this disk to work on; with an empty list they would have no
  // entry leading to its folders. The node stays in the list, so callers free the list afterwards.
  ListFileOne(m);
  EXPECT_NE(playback_open_file(0), 0);
  playback_close_file();
  uint32_t s = 0, f = 0;
  purge_delete_files(1, &s, &f);
}

// Every file beneath a host folder with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  // Two snapshots compare equal only if the same regular files exist with the same bytes, so
  // added, removed and changed files all show. Empty folders are not recorded. The iterator does
  // not descend into linked folders.
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[e.path()] = testutil::ReadFile(e.path());
  return m;
}

// What the node stands for, and whether anything reached it.
struct Target {
  dev_t rdev = 0;
  // Left empty when no device could be set up, which the test reads as a reason to skip. The drop
  // function defaults to doing nothing, so it can be called in either case.
  std::function<bool()> written;
  std::function<void()> drop = [] {};
};

// Backs a block device with 1 MiB of zeros, so any other byte in the image means that something
// was written through the node. losetup prints the device it picked, and the first line of that
// output is the name used here.
Target LoopDevice(const std::string& image) {
  testutil::WriteFile(image, std::string(1 << 20, '\0'));
  testutil::RunResult r = testutil::Run({"/sbin/losetup", "--find", "--show", image});
  Target t;
  struct stat st;
  std::string dev = r.out.substr(0, r.out.find('\n'));
  if (r.exit_code != 0 || stat(dev.c_str(), &st) != 0) return t;
  t.rdev = st.st_rdev;
  t.drop = [dev] { testutil::Run({"/sbin/losetup", "-d", dev}); };
  // Detaching comes before the read because data may still sit in the device's cache. This makes
  // the check good for one use, after the last store call; the later drop then detaches again and
  // its result is ignored.
  t.written = [image, dev] {
    testutil::Run({"/sbin/losetup", "-d", dev});  // flushes what went through it
    return testutil::ReadFile(image) != std::string(1 << 20, '\0');
  };
  return t;
}

// The node gets the device number of the slave side of a pseudo-terminal. Whatever is written to
// the slave becomes readable on the master, which this process keeps open until drop.
Target Terminal() {
  Target t;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || stat(ptsname(master), &st) != 0) return t;
  t.rdev = st.st_rdev;
  t.written = [master] {
    struct pollfd p = {master, POLLIN, 0};
    // A zero timeout makes this a plain question: it answers at once whether bytes are waiting.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  t.drop = [master] { close(master); };
  return t;
}

TEST(hostile_disk, TablesAsDeviceNodesOrFifosAreLeftAlone) {
  if (getuid() != 0) GTEST_SKIP() << "device nodes need root";
  const std::string why = testutil::EnterTestMountNs();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    mode_t type;
  } cases[] = {{"block device", S_IFBLK}, {"character device", S_IFCHR}, {"fifo", S_IFIFO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRoot root({16});
    // A disk that allows device nodes, as one mounted without nodev would.
    testutil::TestMount disk = testutil::TestMount::Tmpfs(root.Path("/ext_016"), "size=16m");
    if (!disk.why().empty()) GTEST_SKIP() << disk.why();
    const std::string tables[] = {root.Path("/ext_016/INDEX/DIR00000000/LOCAL_DB.db"),
                                  root.Path("/ext_016/PRE_INDEX/DIR00000000/ENT_LOCAL_DB.db")};
    Target t;
    std::vector<int> readers;
    if (c.type == S_IFBLK) t = LoopDevice(root.Path("/board/blk.img"));
    if (c.type == S_IFCHR) t = Terminal();
    // A FIFO needs no device behind it and gets its check further down, so only the two device
    // cases can be skipped here. A skip leaves the whole test, including the cases still to come.
    if (c.type != S_IFIFO && !t.written) GTEST_SKIP() << "no " << c.name << " to stand behind the node";
    for (const std::string& p : tables) {
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      if (mknod(p.c_str(), c.type | 0644, t.rdev) != 0) {
        t.drop();
        GTEST_SKIP() << "mknod not permitted: " << strerror(errno);
      }
      // A FIFO keeps what is written while a reader holds it.
      if (c.type == S_IFIFO) readers.push_back(open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (c.type == S_IFIFO)
      t.written = [&] {
        char b;
        // With no data, read gives 0 when there is no writer and -1 when there is one, so only a
        // result of 1 proves that a byte was written.
        for (int fd : readers)
          if (read(fd, &b, 1) == 1) return true;
        return false;
      };

    // A plain open of a FIFO for reading waits for a writer, and none comes here, so a store call
    // that opened the table that way would hang.
    testutil::MustReturn([] { TouchTables(16); }, "a store call");

    // Has to run before drop, which gives up the device that the check reads from.
    EXPECT_FALSE(t.written());
    for (const std::string& p : tables) {
      struct stat st;
      // lstat looks at the node itself. A table that was deleted, or replaced by a regular file,
      // fails here even if nothing was written through the node.
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & S_IFMT, c.type) << p;
    }
    for (int fd : readers) close(fd);
    t.drop();
    StoreRoot::FreeList();
  }
}

TEST(hostile_disk, LinkedFoldersAreNeverFollowed) {
  StoreRoot root({16, 17});
  // Disk 17's own recording, and a folder outside the root.
  testutil::TempDir outside;
  const std::string other_idx = root.Path("/ext_017/INDEX/DIR00000000/IDX0000000001.idx");
  std::filesystem::create_directories(std::filesystem::path(other_idx).parent_path());
  std::filesystem::create_directories(outside.path() + "/DIR00000000");
  testutil::WriteFile(other_idx, std::string(256, 'i'));
  // The table has its full size, so a wrong size cannot be the reason why the store leaves it
  // alone.
  testutil::WriteFile(root.Path("/ext_017/INDEX/DIR00000000/LOCAL_DB.db"), std::string(kLocalDbTableBytes, 'd'));
  testutil::WriteFile(outside.path() + "/DIR00000000/IMG0000000001.dvr", "image");
  const auto outside_files = Files(outside.path());
  // Going up from / stays at /, so the nine steps of the relative link reach the outside folder
  // without the exact depth of the test root being known.
  const struct {
    const char* name;
    std::string index, image;  // link targets of INDEX and IMAGE on disk 16
  } cases[] = {{"absolute", "/ext_017/INDEX", outside.path()},
               {"relative, out of the disk", "../ext_017/INDEX", "../../../../../../../../.." + outside.path()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes links without following them, so clearing the first case's disk leaves
    // disk 17 and the outside folder intact.
    std::filesystem::remove_all(root.Path("/ext_016"));
    std::filesystem::create_directories(root.Path("/ext_016"));
    ASSERT_EQ(ROOT_Symlink(c.index.c_str(), "/ext_016/INDEX"), 0);
    ASSERT_EQ(ROOT_Symlink(c.image.c_str(), "/ext_016/IMAGE"), 0);
    // Taken anew for each case, because the recording at the end of a case adds to disk 17. The
    // outside folder must never change, so one snapshot serves both cases.
    const auto other_disk = Files(root.Path("/ext_017"));

    TouchTables(16);
    EXPECT_EQ(purge_dir("/ext_016/INDEX/DIR00000000", nullptr), -1);
    EXPECT_EQ(purge_dir("/ext_016/IMAGE/DIR00000000", nullptr), -1);

    EXPECT_EQ(Files(root.Path("/ext_017")), other_disk);
    EXPECT_EQ(Files(outside.path()), outside_files);
    StoreRoot::FreeList();

    // Recording goes on, on the disk whose folders are its own.
    set_cur_mp(Mp(17).c_str());
    ASSERT_EQ(record_open_file(), 0);
    auto v = Video(0xF0, {}, 500);
    sram_struct d = Desc(0, 1000, static_cast<uint32_t>(v.size()));
    std::vector<uint8_t> audio(16);
    EXPECT_EQ(record_write_frame(&d, audio.data(), v.data(), 1), 0);
    char mp[256];
    get_cur_mp(mp);
    EXPECT_STREQ(mp, "/ext_017");
    record_close_normal_file();
    EXPECT_EQ(Files(outside.path()), outside_files);
    // The existing index of file 1 keeps its 256 bytes although the new recording went to the same
    // disk.
    EXPECT_EQ(testutil::ReadFile(other_idx), std::string(256, 'i'));
    StoreRoot::FreeList();
  }
}

// At mount, store folders that are no real folders are set aside (the
// links themselves renamed, never followed) and real ones made: the disk
// records again and nothing outside it changes.
TEST(hostile_disk, LinkedStoreFoldersAreSetAsideAndTheDiskRecordsAgain) {
  StoreRoot root({16});
  testutil::TempDir outside;
  std::filesystem::create_directories(outside.path() + "/DIR00000000");
  const auto outside_files = Files(outside.path());
  const std::string disk = root.Path("/ext_016");
  std::filesystem::create_directories(disk + "/INDEX");
  ASSERT_EQ(ROOT_Symlink(outside.path().c_str(), "/ext_016/IMAGE"), 0);
  ASSERT_EQ(ROOT_Symlink(outside.path().c_str(), "/ext_016/INDEX/DIR00000000"), 0);
  ASSERT_TRUE(testutil::WriteFile(disk + "/PRE_INDEX", "a file"));

  // Three entries are replaced: the IMAGE link, the PRE_INDEX file and the linked folder inside
  // INDEX. INDEX itself is a real folder and is not counted. Each old entry stays beside its
  // replacement as ASIDE-<name>-0.
  EXPECT_EQ(STORE_SetAsideStoreLinks("/ext_016"), 3);
  for (const char* f : {"/IMAGE", "/PRE_INDEX", "/INDEX/DIR00000000"}) {
    struct stat st;
    // stat would follow a link to a folder and report a folder, so only lstat can show that a real
    // one was made.
    ASSERT_EQ(lstat((disk + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(disk + "/ASIDE-IMAGE-0"));
  EXPECT_TRUE(std::filesystem::is_symlink(disk + "/INDEX/ASIDE-DIR00000000-0"));
  EXPECT_EQ(testutil::ReadFile(disk + "/ASIDE-PRE_INDEX-0"), "a file");
  EXPECT_EQ(STORE_SetAsideStoreLinks("/ext_016"), 0) << "set aside once";

  set_normal_file_no(0, 10);
  set_cur_mp(Mp(16).c_str());
  ASSERT_EQ(record_init(1 << 20), 0);
  ASSERT_EQ(record_open_file(), 0);
  auto v = Video(0xF0, {}, 500);
  sram_struct d = Desc(0, 1000, static_cast<uint32_t>(v.size()));
  std::vector<uint8_t> audio(16);
  EXPECT_EQ(record_write_frame(&d, audio.data(), v.data(), 1), 0);
  record_close_normal_file();
  EXPECT_EQ(Files(outside.path()), outside_files);
  StoreRoot::FreeList();
}

}  // namespace
