/*
 * Checks the small file helpers, the folder and link helpers, the line editor for settings files
 * and the atomic writer. Helpers get board paths such as "/word", and the results are read back
 * from the same place below a temporary root. Several tests lay out a trap first, such as a decoy
 * file, a link leading out of the tree or a limit on file size, then check both the result code
 * and that the bystander files are unchanged. The failure tests for rewriting use
 * RunWithFileSizeLimit, which forks so that the limit does not outlive the call.
 */
#include "common/file_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/atomic_file.h"
#include "common/file_tree.h"
#include "common/line_edit.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Runs fn in a child whose files may not grow past limit bytes (works as
// root, unlike a read-only folder); fn's result as the child saw it.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets write
    // fail with an error, and fn gets to handle it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // Only the test for -1 crosses the process border: exit code 0 means fn returned -1. Any other
    // result, and a child that was killed, comes back as 0, so a crash is not mistaken for a clean
    // refusal.
    _exit(fn() == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? -1 : 0;
}

TEST(FileUtil, ReadAndWriteResults) {
  testutil::TempRoot root;
  char buf[32] = {};
  testutil::WriteFile(root / "empty", "");
  testutil::WriteFile(root / "word", "hello\nsecond\n");
  testutil::WriteFile(root / "crlf", "abc\r\n");
  // The result tells a full read from a short one: 0 when all the bytes asked for arrived, 1 when
  // the file ended first, -1 when it could not be read. "/word" holds 13 bytes, so asking for 4
  // gives 0 and asking for 32 gives 1.
  EXPECT_EQ(COM_ReadFile("/empty", buf, 4), 1) << "an empty file is a short read";
  EXPECT_EQ(COM_ReadFile("/word", buf, 4), 0);
  EXPECT_EQ(COM_ReadFile("/word", buf, sizeof(buf)), 1);
  EXPECT_EQ(COM_ReadFile("/missing", buf, 4), -1);

  // Only the first line is returned, without its CR or LF, and size includes the closing zero:
  // size 4 leaves room for "hel". A missing or empty file still fills the buffer, with "unknown"
  // cut to the same room, although the result is -1.
  struct Case {
    const char* path;
    int size;
    int want;
    const char* text;
  } cases[] = {
      {"/word", 32, 0, "hello"}, {"/crlf", 32, 0, "abc"},      {"/word", 4, 0, "hel"},
      {"/missing", 32, -1, "unknown"}, {"/empty", 32, -1, "unknown"}, {"/missing", 4, -1, "unk"},
  };
  for (const Case& c : cases) {
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(COM_GetFileContent(c.path, buf, c.size), c.want) << c.path;
    EXPECT_STREQ(buf, c.text) << c.path << " " << c.size;
  }

  // Empty text is reported as a failure, but the file has been created by then.
  EXPECT_EQ(COM_SetFileContent("/new", ""), -1);
  EXPECT_TRUE(fs::exists(root / "new"));
  EXPECT_EQ(COM_SetFileContent("/new", "ab"), 0);
  EXPECT_EQ(COM_AppendFileContent("/new", "cd"), 0);
  EXPECT_EQ(testutil::ReadFile(root / "new"), "abcd");
  // The data starts with a zero byte, so the length decides how much is saved; the expected string
  // needs its explicit 3 for the same reason.
  EXPECT_EQ(COM_SaveDataIntoFile("/data", "\0\1\2", 3), 0);
  EXPECT_EQ(testutil::ReadFile(root / "data"), std::string("\0\1\2", 3));
  EXPECT_EQ(COM_SaveDataIntoFile("/nofolder/x", "a", 1), -1);
}

TEST(FileUtil, CopiesAndAppends) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "src", "payload");
  testutil::WriteFile(root / "empty", "");
  testutil::WriteFile(root / "dst", "old-");
  // Target first, then source. An empty source counts as a failure and leaves the target alone;
  // success is 1 here, not 0.
  EXPECT_EQ(COM_File2FileAppend("/dst", "/empty"), -1);
  EXPECT_EQ(testutil::ReadFile(root / "dst"), "old-");
  EXPECT_EQ(COM_File2FileAppend("/dst", "/src"), 1);
  EXPECT_EQ(testutil::ReadFile(root / "dst"), "old-payload");
  EXPECT_EQ(COM_File2FileAppend("/fresh", "/src"), 1);
  // umask can be read only by setting it, so the call returns the mask that applied when /fresh
  // was made: 022 gives 0664 & ~022 = 0644. The mask stays at 022 afterwards.
  EXPECT_EQ(fs::status(root / "fresh").permissions() & fs::perms::all,
            fs::perms(0664) & ~fs::perms(umask(022) & 0777)) << "never world-writable";
  EXPECT_EQ(COM_File2FileAppend("/never", "/missing"), -1);
  // The source is checked before the target is created, so a failed append leaves no empty file.
  EXPECT_FALSE(fs::exists(root / "never"));

  EXPECT_EQ(COM_CopyFile("/copy", "/src"), 0);  // destination first
  EXPECT_EQ(testutil::ReadFile(root / "copy"), "payload");
  EXPECT_EQ(COM_CopyFile("/src", "/src"), 0);
  EXPECT_EQ(testutil::ReadFile(root / "src"), "payload") << "copy onto itself keeps the bytes";
  fs::create_directories(root / "folder");
  EXPECT_EQ(COM_CopyFile("/x", "/folder"), -1);
  EXPECT_EQ(COM_CopyFile("/x", "/missing"), -1);

  EXPECT_EQ(COM_RenameFile("/copy", "/moved"), 0);
  EXPECT_FALSE(fs::exists(root / "copy"));
  EXPECT_EQ(testutil::ReadFile(root / "moved"), "payload");
  EXPECT_EQ(COM_RenameFile("/moved", "/moved"), 0);
  EXPECT_EQ(testutil::ReadFile(root / "moved"), "payload");
}

TEST(FileUtil, IdRevisionAndHexDigits) {
  testutil::TempRoot root;
  fs::create_directories(root / "ext_000");
  EXPECT_EQ(COM_SaveID("/ext_000", "WD-123"), 0);
  EXPECT_EQ(testutil::ReadFile(root / "ext_000/ID"), "WD-123");
  EXPECT_EQ(COM_SaveID(("/" + std::string(90, 'a')).c_str(), "x"), -1) << "too long is refused";

  // A revision shorter than four characters is padded with zeros on the left, a longer one is kept
  // whole, and letters after the digits stay.
  struct Case {
    const char* svn;
    const char* want;
  } cases[] = {{"Path: .\nRevision: 123\n", "0123"},
               {"Revision: 4567\n", "4567"},
               {"Revision: 98765\n", "98765"},
               {"Revision: 12ab\n", "12ab"},
               {"no revision here\n", ""}};
  for (const Case& c : cases) {
    testutil::WriteFile(root / "etc/SVN", c.svn);
    // The old text shows that the buffer is emptied when no revision is found.
    char out[32] = "junk";
    COM_GetSvnRevision(out);
    EXPECT_STREQ(out, c.want) << c.svn;
  }

  // Four hex digits on the first line and 100 on the second make 104; the blank, "zz-" and the
  // line ends are skipped. Case is kept as read.
  testutil::WriteFile(root / "identify", "0a1B zz-\n" + std::string(100, 'f') + "\n");
  int fd = ROOT_Open("/identify", O_RDONLY);
  char* hex = nullptr;
  EXPECT_EQ(COM_ReadHexDataInStrFormat(fd, &hex), 104);
  EXPECT_EQ(std::string(hex, 4), "0a1B");
  // The helper allocates the digits and the caller owns them. They are compared by length above,
  // without relying on a closing zero.
  free(hex);
  close(fd);
  EXPECT_EQ(COM_ReadHexDataInStrFormat(-1, &hex), -1);
}

TEST(FileTree, MkdirLinksAndNodes) {
  testutil::TempRoot root;
  fs::create_directories(root / "a");
  // The missing parent /a/b is made on the way.
  EXPECT_EQ(COM_Mkdir("/a/b/c", 0755), 0);
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  EXPECT_EQ(COM_Mkdir("/a/b/c", 0755), 0) << "an existing folder is no error";
  testutil::WriteFile(root / "a/file", "x");
  EXPECT_EQ(COM_Mkdir("/a/file", 0755), -1);
  EXPECT_EQ(COM_Mkdir(("/" + std::string(300, 'd')).c_str(), 0755), -1) << "never cut";

  testutil::WriteFile(root / "target", "t");
  testutil::WriteFile(root / "occupied", "o");
  // The first argument is the force flag. Without it, a link to a missing target is refused and
  // the file already at the link's place survives.
  EXPECT_EQ(COM_CreateSymbolLink(0, "/missing", "/occupied"), -1);
  EXPECT_EQ(testutil::ReadFile(root / "occupied"), "o");
  EXPECT_EQ(COM_CreateSymbolLink(0, "/target", "/occupied"), 0) << "target exists: replaced";
  EXPECT_EQ(testutil::ReadFile(root / "occupied"), "t");
  EXPECT_EQ(COM_CreateSymbolLink(1, "/missing", "/occupied"), 0) << "forced";
  // The link's target is missing, so fs::exists, which follows links, would say false; is_symlink
  // looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(root / "occupied"));

  // The persistent copy: first call copies the file into flash and links it.
  testutil::WriteFile(root / "etc/network/interfaces", "auto lo\n");
  EXPECT_EQ(COM_LinkFileToCopy("/mtd1/interfaces", "/etc/network/interfaces"), 0);
  EXPECT_TRUE(fs::is_symlink(root / "etc/network/interfaces"));
  EXPECT_EQ(testutil::ReadFile(root / "mtd1/interfaces"), "auto lo\n");
  // The second call finds the link in place and must leave the copy's content as it was.
  EXPECT_EQ(COM_LinkFileToCopy("/mtd1/interfaces", "/etc/network/interfaces"), 0);
  EXPECT_EQ(testutil::ReadFile(root / "etc/network/interfaces"), "auto lo\n");
  // With neither file present the link is still made, pointing at a copy that can be written
  // later.
  EXPECT_EQ(COM_LinkFileToCopy("/mtd1/new", "/etc/none"), 0);
  EXPECT_TRUE(fs::is_symlink(root / "etc/none"));

  // A path that already exists gives 0, even though it is a plain file and not the device asked
  // for.
  EXPECT_EQ(COM_MakeNode("/target", S_IFCHR | 0664, makedev(1, 3)), 0);
  EXPECT_EQ(COM_MakeNode("/dev/fake0", S_IFCHR | 0664, makedev(250, 0)), 0);
  // The bare path is meant here: it looks at the real /dev of the machine running the tests, not
  // below the temporary root.
  EXPECT_FALSE(fs::exists("/dev/fake0")) << "never a host node";
}

TEST(FileTree, RemoveRealFileResolvesAgainstLinkFolder) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "dir/real", "r");
  testutil::WriteFile(root / "real", "decoy in the working folder");
  ASSERT_EQ(symlink("real", (root / "dir/link").c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The link's text is just "real". Used as it stands it would name the decoy in the working
  // folder, so the test moves there to make that mistake visible.
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  int rc = COM_RemoveRealFile("/dir/link");
  // The old working folder is restored before the result is checked, so a failed expectation does
  // not leave later tests in a folder about to vanish.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(root / "dir/real"));
  // For a link only the file it names is removed and the link stays; a plain file, as below, is
  // removed itself.
  EXPECT_TRUE(fs::is_symlink(root / "dir/link"));
  EXPECT_TRUE(fs::exists(root / "real"));

  testutil::WriteFile(root / "plain", "p");
  EXPECT_EQ(COM_RemoveRealFile("/plain"), 0);
  EXPECT_FALSE(fs::exists(root / "plain"));
  EXPECT_EQ(COM_RemoveRealFile("/plain"), -1);
}

// A link on a disk from another unit may name any file: only what lies in
// the link's own folder is removed.
TEST(FileTree, RemoveRealFileStaysInTheLinksFolder) {
  testutil::TempRoot root;
  testutil::TempDir outside;
  // Checking the text for a leading slash or ".." at the front would not be enough:
  // "inner/../../precious" starts inside and climbs out, and "hop/precious" has neither but passes
  // through a link that leads out.
  struct Case {
    const char* text;  // the link's text
    int want;
    const char* removed;  // root-relative file gone afterwards, or null
  } cases[] = {
      {"inner/file", 0, "dir/inner/file"},
      {"../precious", -1, nullptr},
      {"inner/../../precious", -1, nullptr},
      {"/precious", -1, nullptr},
      {"hop/precious", -1, nullptr},  // hop is a link to the root's top
      {"", -1, nullptr},
  };
  for (const Case& c : cases) {
    // The first row deletes its file, so the files are written again for each row.
    testutil::WriteFile(root / "dir/inner/file", "f");
    testutil::WriteFile(root / "precious", "keep");
    testutil::WriteFile(outside / "precious", "keep");
    // fs::remove takes away the link and not what it points to, and symlink needs the name to be
    // free.
    fs::remove(root / "dir/hop");
    ASSERT_EQ(symlink(root.path().c_str(), (root / "dir/hop").c_str()), 0);
    fs::remove(root / "dir/link");
    // A row with empty text gets an absolute path into the second temporary folder, whose name is
    // known only at run time.
    const std::string text = *c.text ? std::string(c.text) : outside / "precious";
    ASSERT_EQ(symlink(text.c_str(), (root / "dir/link").c_str()), 0);
    EXPECT_EQ(COM_RemoveRealFile("/dir/link"), c.want) << c.text;
    if (c.removed) {
      EXPECT_FALSE(fs::exists(root / c.removed)) << c.text;
    }
    EXPECT_TRUE(fs::exists(root / "precious")) << c.text;
    EXPECT_TRUE(fs::exists(outside / "precious")) << c.text;
    EXPECT_TRUE(fs::is_symlink(root / "dir/link")) << c.text;
  }
}

TEST(FileTree, RemoveFileInDirNeverFollowsLinks) {
  testutil::TempRoot root;
  testutil::TempDir outside;
  testutil::WriteFile(outside / "precious", "keep");
  testutil::WriteFile(root / "tree/a", "1");
  testutil::WriteFile(root / "tree/sub/b", "2");
  testutil::WriteFile(root / "tree/lost+found/c", "3");
  // One link leads to a folder and one to a file outside the tree. Clearing the tree may delete
  // the links, but must not descend through the first or delete behind the second.
  fs::create_symlink(outside.path(), root / "tree/sub/usb");
  fs::create_symlink(outside / "precious", root / "tree/file_link");

  EXPECT_EQ(COM_RemoveFileInDir(1, "/tree"), 0);
  EXPECT_EQ(testutil::ReadFile(outside / "precious"), "keep");
  EXPECT_FALSE(fs::exists(root / "tree/sub"));
  EXPECT_FALSE(fs::exists(root / "tree/a"));
  // lost+found is spared with its content, even in a recursive run.
  EXPECT_TRUE(fs::exists(root / "tree/lost+found/c"));

  testutil::WriteFile(root / "flat/file", "1");
  testutil::WriteFile(root / "flat/sub/keep", "2");
  // Without the recursive flag only files directly in the folder go; subfolders stay with all they
  // hold.
  EXPECT_EQ(COM_RemoveFileInDir(0, "/flat"), 0);
  EXPECT_FALSE(fs::exists(root / "flat/file"));
  EXPECT_TRUE(fs::exists(root / "flat/sub/keep"));
  // Refusing the root also returns 0, so the result alone proves nothing and the file check below
  // has to.
  EXPECT_EQ(COM_RemoveFileInDir(1, "/"), 0);
  EXPECT_TRUE(fs::exists(root / "flat/sub/keep")) << "the root is refused";
}

// One row of the editor's table: the file before and after, the lines to set and the three
// switches. want counts the items that were matched or appended, so replacing b= and appending c=
// gives 2.
struct EditCase {
  const char* name;
  const char* before;
  std::vector<std::pair<std::string, std::string>> items;  // key, line
  int check_only, anywhere, append;
  int want;
  const char* after;
};

TEST(LineEdit, Table) {
  testutil::TempRoot root;
  // A key matches at the start of a line in either case, or anywhere in it with exact case. A
  // match replaces the whole line, so "iface eth0 inet" becomes "iface eth1" with nothing left of
  // inet. Each item takes the first matching line only, and an empty new line deletes it.
  // Appending to a file whose last line has no line feed adds one first, or "a=1" and "c=9" would
  // run together.
  const EditCase cases[] = {
      {"start match ignores case", "a=1\nb=2\n", {{"B=", "b=3"}}, 0, 0, 0, 1, "a=1\nb=3\n"},
      {"append missing", "a=1\nb=2\n", {{"B=", "b=3"}, {"c=", "c=9"}}, 0, 0, 1, 2, "a=1\nb=3\nc=9\n"},
      {"empty line deletes", "a=1\nb=2\n", {{"b=", ""}}, 0, 0, 0, 1, "a=1\n"},
      {"one line per item", "x=1\nx=2\n", {{"x=", "x=0"}}, 0, 0, 0, 1, "x=0\nx=2\n"},
      {"anywhere is case-sensitive", "iface eth0\n", {{"ETH0", "no"}}, 0, 1, 0, 0, "iface eth0\n"},
      {"anywhere", "auto eth0\niface eth0 inet\n", {{"iface", "iface eth1"}}, 0, 1, 0, 1,
       "auto eth0\niface eth1\n"},
      {"check only writes nothing", "a=1\n", {{"a=", "a=2"}}, 1, 0, 1, 1, "a=1\n"},
      {"last line without feed", "a=1", {{"c=", "c=9"}}, 0, 0, 1, 1, "a=1\nc=9\n"},
  };
  for (const EditCase& c : cases) {
    testutil::WriteFile(root / "cfg", c.before);
    std::vector<tReplaceItem> items(c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      items[i] = {};
      // key_len is passed apart from the key and must agree with it. The table's texts must fit
      // the item's fixed arrays, since strcpy checks no length.
      items[i].key_len = static_cast<int32_t>(c.items[i].first.size());
      strcpy(items[i].key, c.items[i].first.c_str());
      strcpy(items[i].line, c.items[i].second.c_str());
    }
    // The request only points at the items, so the vector has to live until the call is over.
    tReplaceItemList req = {static_cast<int32_t>(items.size()), c.check_only, c.anywhere, c.append,
                            items.data()};
    EXPECT_EQ(COM_ReplaceItemsInFile("/cfg", &req), c.want) << c.name;
    EXPECT_EQ(testutil::ReadFile(root / "cfg"), c.after) << c.name;
  }
  tReplaceItem item = {2, "a=", "a=1"};
  tReplaceItemList req = {1, 0, 0, 1, &item};
  // A missing file is created when there is a line to append. In check-only mode, below, the same
  // request returns 0 and creates nothing.
  EXPECT_EQ(COM_ReplaceItemsInFile("/created", &req), 1);
  EXPECT_EQ(testutil::ReadFile(root / "created"), "a=1\n");
  item.key_len = 2;
  req.check_only = 1;
  EXPECT_EQ(COM_ReplaceItemsInFile("/absent", &req), 0);
  EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST(LineEdit, KeepsLinkAndOldBytesOnFailure) {
  testutil::TempRoot root;
  const std::string old_text = "auto lo\niface lo inet loopback\naddress 10.0.0.1\n";
  testutil::WriteFile(root / "mtd1/interfaces", old_text);
  fs::create_directories(root / "etc/network");
  fs::create_symlink(root / "mtd1/interfaces", root / "etc/network/interfaces");

  tReplaceItem item = {8, "address ", "address 192.168.1.20"};
  tReplaceItemList req = {1, 0, 0, 0, &item};
  // A rewrite that cannot be written whole leaves the old file.
  EXPECT_EQ(RunWithFileSizeLimit(8, [&] { return COM_ReplaceItemsInFile("/etc/network/interfaces", &req); }),
            -1);
  EXPECT_EQ(testutil::ReadFile(root / "mtd1/interfaces"), old_text);

  EXPECT_EQ(COM_ReplaceItemsInFile("/etc/network/interfaces", &req), 1);
  // Renaming a new file over the link's own path would turn the link into a plain file and leave
  // the copy in /mtd1 out of date, so both are checked.
  EXPECT_TRUE(fs::is_symlink(root / "etc/network/interfaces"));
  EXPECT_EQ(testutil::ReadFile(root / "mtd1/interfaces"),
            "auto lo\niface lo inet loopback\naddress 192.168.1.20\n");
}

TEST(AtomicFile, FailureKeepsOldBytesEvenAsRoot) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "mtd0/config_data", "old bytes");
  // Ten bytes against a limit of 4 make the write fail part way, and the limit holds for root as
  // well, which a read-only folder would not.
  EXPECT_EQ(RunWithFileSizeLimit(4, [] { return COM_AtomicWriteFile("/mtd0/config_data", "new bytes!", 10, 0644); }),
            -1);
  EXPECT_EQ(testutil::ReadFile(root / "mtd0/config_data"), "old bytes");
  // One entry in the folder means that config_data is alone there after the failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "mtd0"), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

}  // namespace
