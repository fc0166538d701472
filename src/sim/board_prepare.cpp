#include "sim/board_prepare.h"
#include "sim/player_bundle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/debug_print.h"
#include "export/export_sign.h"
#include "sim/codec_board_files.h"
#include "sim/kmsg_source.h"
#include "sim/serial_lines.h"
#include "sim/usb_ups.h"

namespace {

int make_dirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      COM_DBG("mkdir(%s) failed: %s\n", cur.c_str(), strerror(errno));
      return -1;
    }
  }
  return 0;
}

int write_if_missing(const std::string& root, const char* board_path, const std::string& text) {
  std::string path = root + board_path;
  if (access(path.c_str(), F_OK) == 0) return 0;
  make_dirs(path.substr(0, path.rfind('/')));
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    COM_DBG("fopen(%s) failed: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return 0;
}

const char kVelqStandIn[] =
    "#!/bin/sh\n"
    "# Stand-in front end: its arguments, one a line, in var/run/velq.args.\n"
    "d=$(dirname \"$0\")\n"
    "# A root removed while this started stays removed.\n"
    "[ -d \"$d/var/run\" ] || exit 0\n"
    "printf '%s\\n' \"$@\" > \"$d/var/run/velq.args\"\n";

// Stand-in key maker: a signing key named by the eth0 MAC address (upper
// case, no colons), in the keyring GNUPGHOME names (under the root). Its
// passphrase is the signer's: the setting's text (or the built-in one) and
// the MAC, handed over on standard input by a shell builtin, never as a word.
std::string gen_key_script() {
  return std::string(
             "#!/bin/sh\n"
             "r=${0%/usr/bin/gen-key.sh}\n"
             "r=${r%/bin/gen-key.sh}\n"
             "a=\"$r/sys/class/net/eth0/address\"\n"
             "[ -f \"$a\" ] || a=/sys/class/net/eth0/address\n"
             "mac=$(tr -d ':\\n' < \"$a\" | tr 'a-f' 'A-F')\n"
             "[ -n \"$mac\" ] || exit 1\n"
             "p=$(head -n 1 \"$r") +
         kSignPassphraseFile + "\" 2>/dev/null | tr -d '\\r')\n" + "[ -n \"$p\" ] || p=" + kSignPassphraseDefault +
         "\n"
         "printf '%s%s\\n' \"$p\" \"$mac\" |\n"
         "  gpg --batch --pinentry-mode loopback --passphrase-fd 0 --quick-generate-key \"$mac\" ed25519 default never\n";
}

const char kNetWireless[] =
    "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
    " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
    " wlan0: 0000    0.    0.    0.       0      0      0      0      0        0\n";
constexpr const char* kRT73Link = "/etc/Wireless/RT73STA/rt73sta.dat";

const char kSettings[] =
    "# Settings of the stand-in board (key = value).\n"
    "# answer.<program> = <exit code> and answer.<program>.output = <text>\n"
    "# script the answer to a program the board runs in place of the host.\n"
    "# answer.<program>.1, .2 ... (each with its .output) answer in turn, the last repeating.\n"
    "# wlan.rt73 = 1: the stand-in wireless interface wlan0 is an RT73 adapter.\n"
    "# wlan.refuse_key = 1: wlan0 refuses WEP keys.\n"
    "board.vstd = ntsc\n"
    "board.channels = 16\n"
    "board.model_id = 0x20\n"
    "# board.rev = 245 (FPGA board revision: from 245 on video frames are marked\n"
    "# and take Smart.Val blocks; 0 when unset), served in FPGA register 3\n"
    "# board.hw_reg4 = 0 (FPGA register 4, the chip-set word: bits 0-1 the chip-set\n"
    "# count, 0 for one; bit 2 the secondary chip)\n"
    "# fpga.wd_timeout = 60 (FPGA watchdog time-out, s); fpga.wd_bite = reboot|journal\n"
    "# flash.busy_reads = 1 (FPGA configuration flash: status reads busy after a program)\n"
    "# flash.stuck_byte = <address> (a byte of that flash page programs leave unchanged)\n"
    "# mtd.N.bad = 1,5 (bad erase blocks of /dev/mtdN); mtd.fail_next = n (the next n\n"
    "# flash erases or writes fail); mtd.N.size = bytes\n"
    "# DSP boards (kinds 1-4) or AH8xx chips (kind 3 AH840, 4 AH844); stand-in\n"
    "# encoders: enc.codec = h264|mpeg4|mjpeg, enc.size = cif|d1|half, enc.pace = realtime|free,\n"
    "# enc.lead = <s> (the first frame of each ring is stamped s seconds early, as\n"
    "# from encoders that began before they were asked; 0)\n"
    "# web.port = <port> (the host port the web pages are served on, on\n"
    "# 127.0.0.1, whatever port the unit is set to; unset: the unit's port)\n"
    "# net.multicast_if = <address> (interface of the multicast live stream;\n"
    "# unset: 127.0.0.1, so no datagram leaves the machine)\n"
    "# The interface listing \"ifconfig\" answers with; the web layer starts only\n"
    "# when it shows the loopback interface.\n"
    "answer.ifconfig.output = eth0      Link encap:Ethernet  HWaddr 00:1C:1B:00:00:01\\n"
    "          inet addr:192.168.1.100  Bcast:192.168.1.255  Mask:255.255.255.0\\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\\n\\n"
    "lo        Link encap:Local Loopback\\n"
    "          inet addr:127.0.0.1  Mask:255.0.0.0\\n"
    "          UP LOOPBACK RUNNING  MTU:16436  Metric:1\\n\n"
    "dsp.boards = 1\n"
    "dsp.kind = 3\n"
    "ah8xx.chips = 0\n"
    "# disk.N = <image or folder>, disk.N.<field> = ... (fields in sim/sim_disks.h)\n"
    "# The first internal disk is a folder, so recording needs no loop mount.\n"
    "disk.0 = /board/disks/disk0\n"
    "disk.0.dev = hda\n"
    "disk.0.model = ST3500418AS\n"
    "disk.0.size = 500G\n"
    "disk.0.parts = 2\n";

const char kFilesystems[] =
    "nodev\tsysfs\nnodev\trootfs\nnodev\tproc\nnodev\ttmpfs\nnodev\tdevpts\n"
    "\text3\n\text2\n\tvfat\n\tiso9660\nnodev\tnfs\n";

const char kCpuinfo[] =
    "processor\t: 0\n"
    "cpu\t\t: e300c4\n"
    "clock\t\t: 533.333332MHz\n"
    "revision\t: 1.1 (pvr 8086 1011)\n"
    "bogomips\t: 266.24\n"
    "timebase\t: 66666666\n"
    "platform\t: MPC831x RDB\n"
    "model\t\t: MPC8315E RDB\n"
    "modelid\t\t: 0x00\n";

const char kVersion[] =
    "Linux version 2.6.23.62445 (builder@hx930) (gcc version 4.2.2) #1 PREEMPT\n";

// The FPGA's version is the board revision of the FPGA stand-in's settings
// ("board.rev", 0 when unset): the kernel shows it on the "hwinfo" line.
std::string cpuinfo(const std::string& root) {
  long rev = 0;
  FILE* f = fopen((root + "/board/settings").c_str(), "r");
  if (f) {
    char line[256];
    while (fgets(line, sizeof(line), f)) {
      char key[64];
      long v;
      if (sscanf(line, " %63[^ =] = %li", key, &v) == 2 && !strcmp(key, "board.rev")) rev = v;
    }
    fclose(f);
  }
  char hw[64];
  snprintf(hw, sizeof(hw), "hwinfo\t\t: HX930-FPGA-%02lX\n", rev & 0xFFFF);
  return std::string(kCpuinfo) + hw;
}

// The factory deterrent clips the unit ships in /audio: one second of
// silent 4-bit ADPCM at 8 kHz each, told apart by their first byte.
int write_factory_clips(const std::string& root) {
  int rc = 0;
  for (int n = 1; n <= 16; ++n) {
    char path[32];
    snprintf(path, sizeof(path), "/audio/%02d.adpcm", n);
    std::string clip(4000, '\0');
    clip[0] = static_cast<char>(n);
    rc |= write_if_missing(root, path, clip);
  }
  return rc;
}

}  // namespace

int SIM_PrepareRoot(const std::string& root_in) {
  std::string root = root_in;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || make_dirs(root) != 0) return -1;
  // The flash partitions come with the web server's folder, as the board's
  // image makes them; its files are the unit's own.
  static const char* const kDirs[] = {"/mtd0", "/mtd1", "/mtd1/conf", "/var/run", "/var/watchdog", "/tmp",
                                      "/dev", "/etc", "/board/disks", "/proc/sys/vm", "/sys"};
  for (const char* d : kDirs)
    if (make_dirs(root + d) != 0) return -1;
  int rc = 0;
  rc |= write_if_missing(root, "/proc/cmdline", "console=ttyS0,115200 root=/dev/mtdblock2 rw\n");
  rc |= write_if_missing(root, "/board/settings", kSettings);
  rc |= write_if_missing(root, "/proc/cpuinfo", cpuinfo(root));
  rc |= write_if_missing(root, "/proc/version", kVersion);
  rc |= write_if_missing(root, "/proc/mounts", "rootfs / rootfs rw 0 0\n");
  rc |= write_if_missing(root, "/proc/filesystems", kFilesystems);
  rc |= write_if_missing(root, "/proc/partitions", "major minor  #blocks  name\n\n");
  rc |= write_if_missing(root, "/proc/bus/input/devices", "");  // nothing plugged in yet
  rc |= write_if_missing(root, "/proc/bus/usb/devices", kSimUsbRootHub);  // the host's list never shows through
  rc |= SIM_WriteUsbSerialList(root);  // the board's own adapters, never the host's
  // The stand-in Wi-Fi stick wlan0. The interface list stays the host's (the
  // test's namespace, where the tests make the board's wired ports); the
  // hal adds the stick to it.
  rc |= write_if_missing(root, "/proc/net/wireless", kNetWireless);
  rc |= make_dirs(root + "/etc/Wireless/RT73STA");
  if (symlink("/mtd1/Wireless/RT73STA/rt73sta.dat", (root + kRT73Link).c_str()) != 0 && errno != EEXIST) rc |= -1;
  rc |= write_if_missing(root, "/proc/sys/vm/dirty_background_ratio", "10\n");
  rc |= write_if_missing(root, "/proc/sys/vm/dirty_expire_centisecs", "3000\n");
  rc |= write_if_missing(root, "/etc/Model", "DVR\n");
  rc |= write_if_missing(root, "/etc/Proj", "DVR\n");
  rc |= write_if_missing(root, "/etc/Note", DVR_VERSION_TEXT "\n");
  rc |= write_if_missing(root, "/etc/Port", "80\n");
  rc |= write_if_missing(root, "/etc/hostname", "dvr\n");
  // Until the stand-in front end exists, "/velq" records what it was given.
  rc |= write_if_missing(root, "/velq", kVelqStandIn);
  if (chmod((root + "/velq").c_str(), 0755) != 0) rc = -1;
  for (const char* gen : {"/bin/gen-key.sh", "/usr/bin/gen-key.sh"}) {
    rc |= make_dirs(root + (gen[1] == 'b' ? "/bin" : "/usr/bin"));
    rc |= write_if_missing(root, gen, gen_key_script().c_str());
    if (chmod((root + gen).c_str(), 0755) != 0) rc = -1;
  }
  // The board's time client: the runner answers for it, it never runs here.
  rc |= make_dirs(root + "/sbin");
  rc |= write_if_missing(root, "/sbin/ntpdate", "#!/bin/sh\nexit 1\n");
  if (chmod((root + "/sbin/ntpdate").c_str(), 0755) != 0) rc = -1;
  rc |= SIM_KmsgMakeFifo(root);  // never the host's messages
  rc |= make_dirs(root + "/board/disks/disk0");
  rc |= make_dirs(root + "/board/disks/disk0.p2");  // the export's work partition
  rc |= SIM_WriteCodecBoardFiles(root);
  rc |= write_factory_clips(root);
  rc |= SIM_WritePlayerBundle(root);
  return rc == 0 ? 0 : -1;
}

int SIM_StoreWebPort(const std::string& root, int port) {
  if (port == 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
  }
  if (port <= 0 || port > 65535) return -1;
  // The unit's stored configuration is never touched: its first start
  // writes it as on any board.
  const std::string path = root + "/board/settings";
  std::string text;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    char key[64];
    if (sscanf(line.c_str(), " %63[^ =]", key) == 1 && !strcmp(key, "web.port")) continue;
    text += line + "\n";
  }
  text += "web.port = " + std::to_string(port) + "\n";
  if (make_dirs(root + "/board") != 0) return -1;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return -1;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok ? port : -1;
}
