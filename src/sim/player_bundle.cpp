// The bundle sources as plain containers: a zip of stored entries and
// cabinets of one uncompressed folder, enough for unzip and cabextract.
#include "sim/player_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<std::string, std::string>;  // name, content

// Writes the low byte first whatever the host's byte order, as both zip and cabinet fields need.
// Bits above the low 16 are dropped.
void put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The reflected CRC-32 that zip uses, one bit at a time. The mask 0 - (c & 1) is all ones when the
// low bit is set and 0 otherwise, so the polynomial goes in without a branch. Empty content gives
// 0.
uint32_t crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// 1 Jan 2010, 00:00 in DOS form.
constexpr uint32_t kDosDate = (30u << 9) | (1u << 5) | 1u;

std::string zip_stored(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const Entry& e : entries) {
    // Taken before the local header is written, because the central record must point at that
    // header. A 30-byte header, a 10-byte name and 24 bytes of content put the second entry at 64.
    const uint32_t offset = static_cast<uint32_t>(out.size()), crc = crc32(e.second);
    const uint32_t size = static_cast<uint32_t>(e.second.size()), name_len = static_cast<uint32_t>(e.first.size());
    put32(&out, 0x04034b50);
    put16(&out, 10), put16(&out, 0), put16(&out, 0), put16(&out, 0), put16(&out, kDosDate);
    // Stored entries have equal packed and unpacked sizes, hence the same value twice.
    put32(&out, crc), put32(&out, size), put32(&out, size);
    put16(&out, name_len), put16(&out, 0);
    out += e.first + e.second;
    put32(&central, 0x02014b50);
    put16(&central, 10), put16(&central, 10), put16(&central, 0), put16(&central, 0), put16(&central, 0);
    put16(&central, kDosDate);
    put32(&central, crc), put32(&central, size), put32(&central, size);
    put16(&central, name_len), put16(&central, 0), put16(&central, 0), put16(&central, 0), put16(&central, 0);
    put32(&central, 0), put32(&central, offset);
    central += e.first;
  }
  // The end record needs the start of the central directory, so it is noted before the directory
  // is appended.
  const uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  put32(&out, 0x06054b50);
  put16(&out, 0), put16(&out, 0);
  put16(&out, static_cast<uint32_t>(entries.size())), put16(&out, static_cast<uint32_t>(entries.size()));
  put32(&out, static_cast<uint32_t>(central.size())), put32(&out, at);
  put16(&out, 0);
  return out;
}

// One folder, no compression, one data block per 32 KiB.
std::string cab_stored(const std::vector<Entry>& entries) {
  std::string data;
  for (const Entry& e : entries) data += e.second;
  std::string files;
  uint32_t folder_at = 0;
  for (const Entry& e : entries) {
    put32(&files, static_cast<uint32_t>(e.second.size()));
    // Where the file starts in the joined contents, not in the cabinet. After a first file of 21
    // bytes the second one has 21 here.
    put32(&files, folder_at);
    put16(&files, 0), put16(&files, kDosDate), put16(&files, 0), put16(&files, 0x20);
    files += e.first;
    files.push_back('\0');
    folder_at += static_cast<uint32_t>(e.second.size());
  }
  std::vector<std::string> blocks;
  // 40000 bytes become blocks of 32768 and 7232. Blocks ignore file borders, since the folder is
  // one continuous stream.
  for (size_t at = 0; at < data.size(); at += 32768) blocks.push_back(data.substr(at, 32768));
  // Empty contents still get one empty block, so the folder has at least one to point at.
  if (blocks.empty()) blocks.emplace_back();
  const uint32_t head = 36, folder = 8;
  // Offsets and the total go into the header, so the layout is worked out before any output. Two
  // files with names of 16 and 13 characters take 33 + 30 bytes of records, which puts the data at
  // 44 + 63 = 107.
  const uint32_t files_at = head + folder, data_at = files_at + static_cast<uint32_t>(files.size());
  uint32_t total = data_at;
  for (const std::string& b : blocks) total += 8 + static_cast<uint32_t>(b.size());
  std::string out = "MSCF";
  put32(&out, 0), put32(&out, total), put32(&out, 0), put32(&out, files_at), put32(&out, 0);
  out.push_back(3), out.push_back(1);
  put16(&out, 1), put16(&out, static_cast<uint32_t>(entries.size())), put16(&out, 0), put16(&out, 0), put16(&out, 0);
  put32(&out, data_at), put16(&out, static_cast<uint32_t>(blocks.size())), put16(&out, 0);
  out += files;
  for (const std::string& b : blocks) {
    put32(&out, 0);  // no checksum
    put16(&out, static_cast<uint32_t>(b.size())), put16(&out, static_cast<uint32_t>(b.size()));
    out += b;
  }
  return out;
}

int write_missing(const std::string& path, const std::string& content, mode_t mode = 0644) {
  struct stat st;
  // Whatever already has this name is left as it is, content and mode alike.
  if (stat(path.c_str(), &st) == 0) return 0;
  std::ofstream f(path, std::ios::binary);
  f << content;
  f.close();
  // Tested after close, so that a failed open, write or final flush all end up here.
  if (!f) return -1;
  return chmod(path.c_str(), mode);
}

// Makes each parent in turn by cutting the path at every slash and at its end. Starting at 1 skips
// a leading slash; a name that exists already is no error.
int make_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

}  // namespace

int SIM_WritePlayerBundle(const std::string& root) {
  const std::string dir = root + "/var/www/cgi-video";
  // The bitwise or runs both calls even if one fails, and the later steps keep adding to rc: one
  // failure does not stop the other files from being written.
  int rc = make_dirs(dir) | make_dirs(root + "/usr/local/bin");
  rc |= write_missing(dir + "/RADAdozod.zip",
                      zip_stored({{"Player.exe", "stand-in player program\n"},
                                  {"resource/", ""},
                                  {"resource/Player.ico", "stand-in player icon\n"}}));
  rc |= write_missing(dir + "/DadiriDod.cab",
                      cab_stored({{"Remote320Web.ocx", "stand-in web control\n"}, {"DadiriDod.inf", "[version]\r\n"}}));
  rc |= write_missing(dir + "/RivurUruroz.cab",
                      cab_stored({{"RivurUruroz.ocx", "stand-in playback control\n"}, {"RivurUruroz.inf", "[version]\r\n"}}));
  rc |= write_missing(dir + "/expand", "stand-in cabinet expander\n", 0755);
  rc |= write_missing(dir + "/gpg124", "stand-in signature checker\n", 0755);
  rc |= write_missing(dir + "/Components.cab", cab_stored({{"Components.txt", "stand-in web components\n"}}));
  // The board's cabextract is the system's.
  const std::string cab = root + "/usr/local/bin/cabextract";
  struct stat st;
  // lstat looks at the link itself. With stat a dangling link would seem missing, and symlink
  // would then fail on the existing name.
  if (lstat(cab.c_str(), &st) != 0 && symlink("/usr/bin/cabextract", cab.c_str()) != 0) rc = -1;
  return rc == 0 ? 0 : -1;
}
