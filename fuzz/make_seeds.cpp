// Writes the seed corpora of the fuzz targets into <folder>/<target>/: frames
// from the stand-in encoders, replies shaped like the test peers', records
// as the product's own writers pack them. Run by make_seeds.sh.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <linux/hiddev.h>
#include <linux/input.h>

#include "board/main_board.h"
#include "board/smart_val.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/md5.h"
#include "common/system_log.h"
#include "core/rec_callbacks.h"
#include "disk/jmb_transport.h"
#include "fuzz_support.h"
#include "ipcam/rtsp_config.h"
#include "net/discovery.h"
#include "net/dns_resolver.h"
#include "net/router_check.h"
#include "sim/board.h"
#include "sim/sim_front_end.h"
#include "sim/main_board_device.h"
#include "sim/sim_drive_answers.h"
#include "sim/standin_codec.h"
#include "sim/usb_ups.h"
#include "store/frame_header.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "ui/gui_shm.h"

namespace fs = std::filesystem;

namespace {

// Empty until main() stores its argument here, which has to happen before the first generator
// runs: put() prefixes all its paths with it, and with an empty value "/" + target would land in
// the root of the file system.
std::string g_out;
// 1600000000 is exactly 6250000 x 256, so the file numbered T falls into slot 0 of its folder. The
// base time also serves as frame time, file number and, times 32, as event number; that product is
// 51,200,000,000 and no longer fits 32 bits, which is why the event numbers widen T to uint64_t
// before multiplying.
constexpr uint32_t T = 1600000000;  // folder 6250000 of the store target

// Creates the target's folder if it isn't there yet and replaces a file of the same name, so two
// seeds of one target must differ in name or the later one wins. Binary mode and a std::string
// keep zero bytes in the seed. Several generators write to the same target, for example
// digest_auth is fed by both the web and the RTSP server seeds.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_out + "/" + target);
  std::ofstream(g_out + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// Copies the object representation, padding included, so callers zero the structure first to get
// the same bytes in each run. It suits plain structures and arrays of them; a type that holds
// pointers or a std::string would put addresses into the seed. The parameter T hides the time
// constant T inside this function.
template <typename T>
std::string raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// Low byte first: 300 becomes 2C 01. This is the length prefix used throughout the generators, and
// it keeps just the lower 16 bits, so a piece longer than 65535 bytes would announce a wrong
// length and shift everything behind it. Braces build the string from a character list, which is
// what lets a zero byte through.
std::string u16le(size_t n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }
// High byte first, as network headers want it: 0x8180 becomes 81 80. be32s() below joins two of
// these, upper half first, so 300 turns into 00 00 01 2C.
std::string be16s(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32s(uint32_t v) { return be16s(v >> 16) + be16s(static_cast<uint16_t>(v)); }

// Encodes a fresh group of two 176x144 frames on each call and returns one of them, so index may
// be 0 (the callers' key frame) or 1 (the P frame). A failing encoder or an index past the group
// ends the whole program with status 1, since a half-written corpus would be hard to notice.
std::string frame(SimCodec codec, int index) {
  std::vector<SimFrame> f;
  // The encoder's status is tested first, so the size is compared only after the frames have been
  // filled in.
  if (SIM_EncodeGop(codec, 176, 144, 1, T, 2, &f) != 0 || f.size() <= static_cast<size_t>(index)) {
    fprintf(stderr, "stand-in encoder failed\n");
    exit(1);
  }
  return std::string(f[index].data.begin(), f[index].data.end());
}

// DNS: our query for cam.example.com, answered.
void dns_seeds() {
  uint8_t q[512];
  // The last argument is the record type asked for: 1 is an address record, 15 further down a mail
  // exchanger. The returned length bounds the copy, because a query holds zero bytes and can't be
  // taken as a C string.
  const int a_len = DNS_BuildQuery("cam.example.com", q, sizeof q, 1);
  std::string query(reinterpret_cast<char*>(q), a_len);
  // Turns our own query into an answer: the question section stays as built, the header words are
  // patched in place and the records are appended. It patches the answer count but not the
  // additional count, so a caller that appends additional records has to set that itself.
  auto reply = [&](const std::string& question, uint16_t flags, uint16_t an, const std::string& answers) {
    std::string m = question;
    // Bytes 0-1 of a DNS header are the transaction ID. Overwriting them gives all replies the ID
    // 0x1234, whatever the query builder put there.
    m[0] = 0x12, m[1] = 0x34;
    // Offset 2 holds the flags and offset 6 the answer count. 0x8180 is a response without error,
    // 0x8183 the same with the code for a name that doesn't exist.
    m.replace(2, 2, be16s(flags));
    m.replace(6, 2, be16s(an));
    return m + answers;
  };
  // Answers name the question through a pointer to offset 12.
  const std::string ptr = "\xC0\x0C";
  // One address record is 16 bytes: name pointer (2), type 1, class 1, a life of 300 seconds, data
  // length 4 and the address 127.0.0.5. The explicit length 4 is needed because the address
  // contains zero bytes.
  std::string a1 = ptr + be16s(1) + be16s(1) + be32s(300) + be16s(4) + std::string("\x7F\x00\x00\x05", 4);
  std::string a2 = ptr + be16s(1) + be16s(1) + be32s(300) + be16s(4) + std::string("\x0A\x00\x00\x07", 4);
  put("dns_reply", "a_two", reply(query, 0x8180, 2, a1 + a2));
  std::string cname = ptr + be16s(5) + be16s(1) + be32s(60) + be16s(6) + std::string("\x03" "www\xC0\x10", 6);
  std::string a3 = std::string("\x03" "www\xC0\x10", 6) + be16s(1) + be16s(1) + be32s(60) + be16s(4) +
                   std::string("\x7F\x00\x00\x09", 4);
  put("dns_reply", "cname_a", reply(query, 0x8180, 2, cname + a3));
  put("dns_reply", "nxdomain", reply(query, 0x8183, 0, ""));
  // Reuses the buffer q. That is fine because the first query was already copied into its own
  // string.
  const int mx_len = DNS_BuildQuery("cam.example.com", q, sizeof q, 15);
  std::string mxq(reinterpret_cast<char*>(q), mx_len);
  // Exchanger data starts with a 16-bit preference, so the length is 2 + 7 = 9 for "mail" and 2 +
  // 6 = 8 for "mx2". The preferences 10 and 20 give the two records a defined order.
  std::string mx1 = ptr + be16s(15) + be16s(1) + be32s(300) + be16s(9) + be16s(10) + std::string("\x04" "mail\xC0\x10", 7);
  std::string mx2 = ptr + be16s(15) + be16s(1) + be32s(300) + be16s(8) + be16s(20) + std::string("\x03" "mx2\xC0\x10", 6);
  // The address of the first exchanger, mail.example.com. It is placed behind both answers, where
  // the additional section begins.
  std::string add = std::string("\x04" "mail\xC0\x10", 7) + be16s(1) + be16s(1) + be32s(300) + be16s(4) +
                    std::string("\x7F\x00\x00\x19", 4);
  std::string mx = reply(mxq, 0x8180, 2, mx1 + mx2 + add);
  // The count of additional records sits at offsets 10-11, high byte first, so setting the low
  // byte alone yields 1.
  mx[11] = 1;  // one additional record
  put("dns_reply", "mx_two", mx);
  // An exchanger record of 3 bytes whose name is a pointer cut after its first byte.
  put("dns_reply", "mx_short_rdata",
      std::string("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x01\x01\x61\x01\x62\x00\x00\x0f\x00\x01"
                  "\xc0\x0c\x00\x0f\x00\x01\x00\x00\x00\x3c\x00\x03\x00\x0a\xc0",
                  36));
}

void http_seeds() {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"camera\", qop=\"auth,auth-int\", "
      "nonce=\"5f2a1c0e3b\", opaque=\"0a1b2c\"\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
      "Server: lighttpd/1.4.69\r\n\r\n";
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 27\r\nServer: lighttpd/1.4.69\r\n\r\n"
      "root.Brand.ProdNbr=M1004\r\n\r\n";
  // The 16-bit length marks where the 401 reply stops; whatever follows it is the second reply,
  // here the 200 that comes after authentication. The leading byte differs between the four
  // http_reply seeds, from 0 to 3.
  put("http_reply", "digest", std::string(1, '\0') + u16le(challenge.size()) + challenge + ok);
  const std::string html =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>IP: 10.0.0.7<br>Updated<BR></body></html>";
  put("http_reply", "text", std::string(1, '\1') + u16le(html.size()) + html);
  // Header lines end in a bare line feed here, and the empty line that ends the header is a single
  // one too, so a search for CR LF CR LF finds nothing.
  const std::string split = "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello";
  put("http_reply", "lf_header", std::string(1, '\2') + u16le(split.size()) + split);
  const std::string post = "HTTP/1.1 200 OK\r\nSet-Cookie: session=2\r\nConnection: close\r\n\r\nOK";
  put("http_reply", "post", std::string(1, '\3') + u16le(post.size()) + post);

  put("digest_challenge", "qop", challenge);
  // Header name in lower case, no space after the comma and no qop: the older Digest form, in
  // which a client computes its response without cnonce and nonce count.
  put("digest_challenge", "no_qop",
      "HTTP/1.0 401 Unauthorized\r\nwww-authenticate: Digest realm=\"DVR\",nonce=\"abc\"\r\n\r\n");
}

void codec_seeds() {
  // Two separate encoder runs, one for each picture. The P frame is stored alone as well, so the
  // reader also meets a stream that starts without a key frame.
  const std::string key = frame(kSimH264, 0), p = frame(kSimH264, 1);
  put("h264", "key", key);
  put("h264", "p", p);
  // User data unregistered SEI (type 5, 16-byte UUID and one byte) before a P frame.
  std::string sei("\x00\x00\x00\x01\x06\x05\x11", 7);
  // The payload size byte 0x11 written above is 17: these 16 UUID bytes plus the single 0x07. The
  // 0x80 is the stop bit that closes the unit and isn't counted in the size.
  sei += std::string(16, '\x42') + "\x07\x80";
  put("h264", "sei_p", sei + p);
  put("media_header", "jpeg", frame(kSimMjpeg, 0));
  put("media_header", "mpeg4", frame(kSimMpeg4, 0));
}

// Frames as the record writer leaves them with a Smart.Val block spliced
// in, each behind its codec byte, sub-code and format code.
void smart_val_seeds() {
  // Returns a copy of channel 0's block for one codec kind. The block is taken out of the shared
  // record that DVR_GetSmartValBlock() prepares, and the copy is needed because the next call with
  // another kind sets that same record up again.
  auto block = [](uint32_t kind) {
    uint32_t len = 0;
    DVR_GetSmartValBlock(0, kind, &len);  // a new kind: the block is set up
    const tSmartValBlock* r = DVR_SmartValRec(0);
    std::string b(reinterpret_cast<const char*>(r->block), kSmartValBlockLen);
    // Replaces the data area with a repeating run of 16 known digits, so the seed doesn't depend
    // on readings the unit might hold. The bytes before kSmartValDataOff stay as the product wrote
    // them.
    for (uint32_t i = 0; i < kSmartValDataLen; ++i) b[kSmartValDataOff + i] = "0123456789ABCDEF"[i % 16];
    return b;
  };
  const std::string p = frame(kSimH264, 1), vos = frame(kSimMpeg4, 0), jpeg = frame(kSimMjpeg, 0);
  // The two H.264 seeds carry the same block and the same P frame and differ in the third byte
  // alone, 2 here and 1 in the next one, so they lead to different handling of equal data.
  put("smart_val_frame", "h264_lead", std::string("\xF0\x00\x02", 3) + block(kSmartValH264) + p);
  put("smart_val_frame", "h264_sei", std::string("\xF0\x00\x01", 3) + block(kSmartValH264) + p);
  // The block goes in after five bytes, the length of an MPEG-4 sequence start code (00 00 01 B0)
  // with the profile byte behind it.
  put("smart_val_frame", "mpeg4", std::string("\xE0\x00\x00", 3) + vos.substr(0, 5) + block(kSmartValMpeg4) +
                                      vos.substr(5));
  // Two bytes are the JPEG start-of-image marker. The block has to come after it for the data
  // still to begin like a JPEG.
  put("smart_val_frame", "jpeg", std::string("\xD0\x00\x00", 3) + jpeg.substr(0, 2) + block(kSmartValJpeg) +
                                     jpeg.substr(2));
  // Clears the per-channel records that block() filled, so nothing set up here remains for the
  // generators that run afterwards.
  DVR_ResetSmartVal();
}

// Builds a stored frame by way of the index record: the record is filled in by hand and
// DB_IndexToHdr() derives the header and the extra block from it, so the layout and any check
// values are the product's own. The result is header, extra block, data, with video_size taken
// from the data so the header tells the true length.
std::string frame_with_header(uint32_t t, const std::string& data) {
  record_index r{};
  r.rec_time = t;
  r.video_size = static_cast<uint32_t>(data.size());
  r.version = kRecordIndexVersion;
  r.frame_type = 1;
  r.width = 176;
  r.height = 144;
  // Ten characters without a terminator. The record was zeroed above, so the rest of the title
  // stays zero.
  memcpy(r.title, "Front door", 10);
  FrameHeader h{};
  FrameExtraBlock e{};
  e.type = 0;
  e.length = kExtraBlockRestLen;
  DB_IndexToHdr(nullptr, &h, &e, &r, 0);
  return raw(h) + raw(e) + data;
}

// One node: kind, codec, picture type, ring offset (x4), then the frame.
std::string ipcam_node(int kind, int codec, uint16_t at, const std::string& f) {
  // The fields come in the order the ipcam_feed target reads them: kind, codec, picture type
  // (fixed at 1), a 16-bit ring offset, then a length-prefixed frame. The offset is in units of
  // four bytes, so a value of 1000 places the frame at byte 4000 of the receive ring.
  return std::string{static_cast<char>(kind), static_cast<char>(codec), 1} + u16le(at) + u16le(f.size()) + f;
}

void ipcam_feed_seeds() {
  // Reader position, channel, width and height, then nodes.
  const std::string head = u16le(0) + std::string(1, '\3') + u16le(704) + u16le(480);
  // The frames are cut to a few kilobytes to keep the seeds small; their beginnings, with the
  // start codes and parameter sets, are kept.
  const std::string h264 = frame(kSimH264, 0).substr(0, 3000), p = frame(kSimH264, 1).substr(0, 500);
  // The first node covers ring bytes 0 to at most 2999 and the second starts at 1000 x 4 = 4000,
  // so the two frames don't overlap.
  put("ipcam_feed", "h264", head + ipcam_node(1, 2, 0, h264) + ipcam_node(1, 2, 1000, p));
  // 65530 x 4 = 262120, and the target's ring is 262144 bytes long. Just 24 bytes of the picture
  // fit before the end, and the rest continues at the start of the ring, which makes the feed join
  // a frame across the wrap.
  put("ipcam_feed", "jpeg_wrap", head + ipcam_node(1, 1, 65530, frame(kSimMjpeg, 0).substr(0, 2000)) +
                                     ipcam_node(6, 0, 0, std::string(100, '\0')));
  put("ipcam_feed", "web_words", u16le(0) + std::string(5, '\0') + std::string{0, 6, 0, 1} + std::string{2, 3, 100, 0});
}

void frame_header_seeds() {
  const std::string key = frame(kSimH264, 0).substr(0, 200), p = frame(kSimH264, 1).substr(0, 100);
  // The second frame follows the first without a gap and is one second later, so a reader must get
  // the first frame's length right to find the second header.
  put("frame_header", "two_frames", frame_with_header(T, key) + frame_with_header(T + 1, p));
  // A live header: 16 bytes, no extra block.
  FrameHeader h{};
  h.w0 = kHdr0Magic;
  h.data_size = 4;
  h.time = T;
  auto* b = reinterpret_cast<uint8_t*>(&h);
  // The check byte is the last of the 16 and is computed after the magic, size and time have been
  // set, while the byte itself is still zero. Changing a field after this line would leave a
  // header whose check no longer fits.
  b[15] = DB_GetHdrChecksum(&h);
  put("frame_header", "live_short", std::string(reinterpret_cast<char*>(&h), kFrameHeaderShortLen) + "abcd");
}

// store_disk records: kind, folder, slot, length, bytes.
std::string rec(int kind, int dir, int slot, const std::string& bytes) {
  // The kinds as used below: 0 a folder's table, 1 and 2 a normal file's index and image, 3 an
  // event entry, 4 and 5 an event's index and image. Folder and slot are single bytes, which is
  // enough for 256 slots in a folder.
  return std::string{static_cast<char>(kind), static_cast<char>(dir), static_cast<char>(slot)} +
         u16le(bytes.size()) + bytes;
}

// Makes one index record per time, with frames of equal size laid end to end. For three times and
// 64 bytes the offsets are 0, 64 and 128, so the matching image is 192 bytes; callers that want a
// sound file pass exactly that many. event_bits goes into all the records alike.
std::string index_file(const std::vector<uint32_t>& times, uint32_t frame_bytes, uint32_t event_bits = 0) {
  std::string idx;
  uint32_t off = 0;
  for (uint32_t t : times) {
    record_index r{};
    r.rec_time = t;
    r.image_offset = off;
    r.video_size = frame_bytes;
    r.version = kRecordIndexVersion;
    r.event_bits = event_bits;
    idx += raw(r);
    off += frame_bytes;
  }
  return idx;
}

// A full folder table of 12-byte entries, zero except for the slots named by the caller. A slot
// number has to stay within the table, because the copy below doesn't check it.
std::string table(const std::vector<std::pair<int, local_db_struct>>& slots) {
  std::string t(kLocalDbTableBytes, '\0');
  for (auto& [i, s] : slots) memcpy(&t[12 * i], &s, 12);
  return t;
}

// The flags default to a slot in use. An end time of 0 is also passed below, for a file whose end
// was not recorded.
local_db_struct slot(uint32_t s, uint32_t e, uint32_t f = kLocalDbUsed) {
  local_db_struct x;
  x.start_time = s;
  x.end_time = e;
  x.flags = f;
  return x;
}

void store_seeds() {
  // 1600000000 has zero in its low eight bits, so this is slot 0. Deriving it keeps the seeds
  // right if T is changed to a time inside a folder, though the folder number in the target would
  // have to follow.
  const unsigned s0 = T & 255;  // the slot of file number T in folder 0 (6250000)
  // The table, the index and the image agree: the slot spans T to T + 2, the index has these three
  // seconds, and 3 x 64 = 192 bytes of image back them. The seeds after this one each bend one
  // side of that agreement.
  put("store_disk", "one_file",
      rec(0, 0, 0, table({{s0, slot(T, T + 2)}})) + rec(1, 0, s0, index_file({T, T + 1, T + 2}, 64)) +
          rec(2, 0, s0, std::string(192, 'v')));
  // A torn tail: the image stops inside the last frame; the table says more.
  put("store_disk", "torn_tail",
      rec(0, 0, 0, table({{s0, slot(T, 0)}})) + rec(1, 0, s0, index_file({T, T + 1, T + 2}, 64)) +
          rec(2, 0, s0, std::string(150, 'v')));
  // A file numbered far above its time, in folder 7812500.
  put("store_disk", "above_time",
      rec(0, 3, 0, table({{0, slot(0, T + 9)}})) + rec(1, 3, 0, index_file({T, T + 9}, 32)) +
          rec(2, 3, 0, std::string(64, 'v')));
  // An event with its pre-alarm part in the normal file.
  ent_local_db_struct e{};
  // The five seconds from start to trigger are the pre-alarm time, repeated in the low bits of
  // pre_alarm_word below. With kPreAlarmInNormal set, these seconds are looked for in normal
  // files, here the single file T, and not in the event's own image.
  e.start_time = T - 5;
  e.trigger_time = T;
  e.last_time = T + 1;
  e.end_time = T + 2;
  e.event_time = T;
  e.mount_no = 0;
  e.pre_alarm_word = kPreAlarmInNormal | 5;
  e.start_normal_no = T;
  e.end_normal_no = T;
  e.event_mask = 1;
  e.channel = 0;
  e.event_no = uint64_t{T} * 32;
  // All six kinds of record take part. The event's own index has two frames of 32 bytes, T and T +
  // 1, backed by 64 bytes of image, while the normal file holds the three 64-byte frames around
  // the same time; its table entry has flag bit 2 set and its index records have event bit 1.
  put("store_disk", "event",
      rec(0, 0, 0, table({{s0, slot(T, T + 2, kLocalDbUsed | (1u << 2))}})) +
          rec(1, 0, s0, index_file({T, T + 1, T + 2}, 64, 1)) + rec(2, 0, s0, std::string(192, 'v')) +
          rec(3, 0, 0, raw(e)) + rec(4, 0, 0, index_file({T, T + 1}, 32, 1)) + rec(5, 0, 0, std::string(64, 'e')));
}

// A 16-bit length and then the bytes, the form FuzzInput::Piece() is fed with. An empty piece is
// still two bytes long, so a part that is left out keeps the parts after it in place.
std::string piece(const std::string& bytes) { return u16le(bytes.size()) + bytes; }

// A record whose video size wraps to nothing when rounded up to 32 bytes.
std::string with_wrapping_size(std::string idx, size_t k) {
  // Takes index as a copy, so the caller's string stays unchanged. The record is moved out and
  // back with memcpy because string data has no promised alignment for the structure. k must name
  // an existing record.
  record_index r;
  memcpy(&r, &idx[k * sizeof r], sizeof r);
  // Rounding up adds 31: 0xFFFFFFF0 + 31 = 0x10000000F, of which 32 bits keep 0xF, and clearing
  // the low five bits leaves 0. A reader that adds the rounded size to its position would stay on
  // the same spot.
  r.video_size = 0xFFFFFFF0u;
  memcpy(&idx[k * sizeof r], &r, sizeof r);
  return idx;
}

void playback_seeds() {
  // Fourteen step bytes at the very end of the input, in runs of the values 0, 1 and 6. Being
  // unprefixed, they are whatever remains after the last piece.
  const std::string steps = std::string(6, '\0') + std::string(4, '\1') + std::string(4, '\x06');
  // The second file carries on one second after the first one ends, T + 3 after T + 2, so stepping
  // forward crosses from file to file without a hole in time.
  const std::string second = piece(index_file({T + 3, T + 4}, 64)) + piece(std::string(128, 'w'));
  put("playback_index", "two_files",
      std::string{0, 0} + piece(index_file({T, T + 1, T + 2}, 64)) + piece(std::string(192, 'v')) + second + steps);
  // The same input as two_files with one change, the size of the middle record of the first file.
  // The records on both sides remain good, so stepping in either direction runs into the odd one.
  put("playback_index", "wrapping_size",
      std::string{0, 0} + piece(with_wrapping_size(index_file({T, T + 1, T + 2}, 64), 1)) +
          piece(std::string(192, 'v')) + second + steps);

  // An event of six seconds, from T - 2 to T + 4, with its trigger at T + 1. What varies between
  // the seeds is where the pre-alarm part lies (pre_word) and which normal files the event claims
  // to span (first to last).
  auto entry = [](uint16_t pre_word, uint64_t first, uint64_t last) {
    ent_local_db_struct e{};
    e.start_time = T - 2;
    e.trigger_time = T + 1;
    e.last_time = T + 3;
    e.end_time = T + 4;
    e.event_time = T + 1;
    e.pre_alarm_word = pre_word;
    e.start_normal_no = first;
    e.end_normal_no = last;
    e.event_mask = 1;
    return raw(e);
  };
  // The two normal files that each event_cursor seed plays through, index and image in turn. The
  // wrapping_size seed writes them out again, since it has to alter the first index.
  const std::string normal = piece(index_file({T, T + 1, T + 2}, 64)) + piece(std::string(192, 'v')) + second;
  // The four leading bytes end with the pre-alarm word, low byte first. It is 0 here, the same as
  // in the entry, so the pre-alarm frames come from the event's own index: T - 2 and T - 1, 2 x 32
  // = 64 bytes of image.
  put("event_cursor", "own_pre",
      std::string{0, 0, 0, 0} + piece(entry(0, 256, 257)) + piece(index_file({T - 2, T - 1}, 32)) +
          piece(std::string(64, 'e')) + normal + steps);
  // A table whose range spans every file number there could be.
  put("event_cursor", "huge_range",
      std::string{0, 0} + u16le(kPreAlarmInNormal | 2) +
          piece(entry(kPreAlarmInNormal | 2, 1, uint64_t{1} << 63)) + piece("") + piece("") + normal + steps);
  // Oversized records in both kinds of file: the last one of the event's own index (record 1 of 0
  // and 1) and the last one of the first normal file (record 2 of 0 to 2). The cursor thus meets
  // them just where it has to move on to the next file.
  put("event_cursor", "wrapping_size",
      std::string{0, 0, 0, 0} + piece(entry(0, 256, 257)) + piece(with_wrapping_size(index_file({T - 2, T - 1}, 32), 1)) +
          piece(std::string(64, 'e')) + piece(with_wrapping_size(index_file({T, T + 1, T + 2}, 64), 2)) +
          piece(std::string(192, 'v')) + second + steps);
}

void export_seeds() {
  // A shorter entry than the playback one: the event number 256 links it to the rows in the head
  // bytes, and the fields the lists don't get from here stay zero.
  auto entry = [](uint16_t pre_word, uint64_t first, uint64_t last) {
    ent_local_db_struct e{};
    e.event_time = T + 1;
    e.pre_alarm_word = pre_word;
    e.start_normal_no = first;
    e.end_normal_no = last;
    e.event_no = 256;
    return raw(e);
  };
  const std::string files = piece(index_file({T, T + 1, T + 2}, 64)) + piece(std::string(192, 'v')) +
                            piece(index_file({T + 3, T + 4}, 64));
  // Span T+1..T+4, two rows on event 256 (channels 0 and 40).
  const std::string head = std::string{1, 1, 3, 2, 0, 0, 0, 40};
  // The fourth head byte counts the byte pairs after it: 2 here, followed by (0,0) and (0,40). The
  // other heads agree, with 1 and a single pair, or 0 and none. The files follow, then the event
  // entry and the index of its own pre-alarm frames.
  put("export_lists", "own_pre", head + files + piece(entry(0, 256, 257)) + piece(index_file({T - 2, T - 1}, 32)));
  // The last piece is empty because the pre-alarm part is in the normal files, as the word in the
  // entry says.
  put("export_lists", "pre_in_normal",
      std::string{0, 0, 5, 1, 0, 0} + files + piece(entry(kPreAlarmInNormal | 2, 0, 257)) + piece(""));
  // A table whose range spans every file number there could be.
  put("export_lists", "huge_range",
      std::string{2, 0, 9, 1, 0, 1} + files + piece(entry(kPreAlarmInNormal | 2, 1, uint64_t{1} << 63)) +
          piece(""));
  // export_readers: records with audio blocks and masks, an older record
  // with its title tail, a "$GPRMC" text, and a size the disk lies about.
  auto frames = [](uint32_t t0, const std::vector<uint32_t>& masks, bool lie, std::string* img) {
    // Builds an index and its image side by side: the index is returned, the image goes to *img,
    // which is cleared first so the caller may reuse a string. One record is made for each mask, a
    // second apart from t0 on.
    std::string idx;
    img->clear();
    for (size_t i = 0; i < masks.size(); ++i) {
      record_index r{};
      r.rec_time = t0 + static_cast<uint32_t>(i);
      // Taken before the frame is appended, so it is the true start of the record even after audio
      // blocks and the 44-byte title tail of earlier ones. A lying size doesn't disturb it,
      // because the image grows by what is really written.
      r.image_offset = static_cast<uint32_t>(img->size());
      // Zero bytes with 1 and F0 at positions 2 and 3 give the stream header's start 00 00 01 F0.
      // resize() then fills the record up to 48 bytes with 'v', and byte 27 is set after that
      // because it lies in the filled part.
      std::string video(9, '\0');
      video[2] = 1;
      video[3] = static_cast<char>(0xF0);
      video[8] = 23;
      video.resize(48, 'v');
      video[27] = 1;
      // A mask of 0xFFFF stands for a record without audio. Otherwise even records get 16384 bytes
      // and odd ones 2048: the masks {0, 5, 0xFFFF, 0xF0} give 16384, 2048, 0 and 2048.
      const uint32_t audio = masks[i] == 0xFFFF ? 0 : (i % 2 ? 2048 : 16384);
      // The lie touches the second record alone: it claims nearly 2 GiB for a video part of 48
      // bytes. The first and third records stay true, so a reader has already accepted this index
      // when it meets the bad size.
      r.video_size = lie && i == 1 ? 0x7FFFFFF0u : static_cast<uint32_t>(video.size());
      r.audio_size = audio;
      r.audio_mask = masks[i];
      r.version = i == 2 ? 256 : kRecordIndexVersion;
      r.channel_word = STORE_ChannelWord(static_cast<uint32_t>(i % 3));
      r.frame_type = 1;
      // The 57 characters are copied without their terminator; the record was zeroed, so the text
      // still ends properly. It is put into the first record alone.
      if (i == 0) memcpy(r.text_block, "$GPRMC,083000,A,2503.0000,N,12130.0000,E,0.0,0.0,150324,,", 57);
      idx += raw(r);
      *img += video + std::string(audio, 'a');
      // The third record, whose version is set to 256 above, has its title behind the frame. These
      // bytes are counted in neither video_size nor audio_size, so a reader has to know the
      // version to step over them.
      if (i == 2) *img += std::string(44, 't');
    }
    return idx;
  };
  std::string img, pre_img;
  // Four records from T + 2 on for the normal file, then two from T - 1 on for the pre-alarm part.
  // The images stay below 65536 bytes (the first is 20716), as the 16-bit piece length demands.
  const std::string idx = frames(T + 2, {0, 0x0005, 0xFFFF, 0x00F0}, false, &img);
  const std::string pre_idx = frames(T - 1, {0, 0x0001}, false, &pre_img);
  put("export_readers", "audio_titles_gps", std::string{1, 0} + piece(idx) + piece(img) + piece(pre_idx) + piece(pre_img));
  put("export_readers", "pre_in_normal", std::string{5, static_cast<char>(0x83)} + piece(idx) + piece(img) + piece("") + piece(""));
  std::string lie_img;
  const std::string lie_idx = frames(T + 2, {0, 0, 0}, true, &lie_img);
  // The same lying index twice, with different damage: first whole but with an image cut to 100
  // bytes, so even the first record's frame isn't complete, then cut to 300 bytes with the image
  // whole.
  put("export_readers", "lying_size", std::string{1, 0} + piece(lie_idx) + piece(lie_img.substr(0, 100)) +
                                          piece(lie_idx.substr(0, 300)) + piece(lie_img));
  put("export_lists", "torn_index",
      std::string{3, 0, 9, 0} + piece(index_file({T, T + 1}, 64).substr(0, 300)) + piece("") + piece(""));
}

void record_seeds() {
  tMountRecord r{};
  r.write_time = T;
  r.state = kMrInUse;
  r.storage_class = 1;
  r.system_type = 0xD6010000u;
  const uint8_t mine[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  memcpy(r.owner_mac, mine, 6);
  put("mount_record", "own", raw(r));
  // The record r is changed step by step, so each seed inherits the edits before it: the second
  // differs from the first in the first owner byte and the system type, and the short one is that
  // second record cut to 31 bytes.
  r.owner_mac[0] = 0x66;
  r.system_type = 0xD2000000u;
  put("mount_record", "other_unit_d200", raw(r));
  put("mount_record", "short", raw(r).substr(0, 31));
  put("mount_record", "absent", "");

  my_system_cfg c{};
  c.normal_file_no = T;
  c.event_file_no = uint64_t{T} * 32;
  be64 n, ev;
  n = uint64_t{T} + 5;
  ev = uint64_t{T} * 32 + 3;
  // Saved configuration, one sized number, then the other number as the unprefixed rest. The
  // sources disagree on purpose: the configuration says T and 32 T, the separate numbers T + 5 and
  // 32 T + 3, so the reader has to choose between them.
  put("file_numbers", "all_three", u16le(sizeof c) + raw(c) + u16le(8) + raw(n) + raw(ev));
  // Erased flash reads as all ones, which makes both numbers as large as they can be. The zero
  // length says that no separate number is present.
  put("file_numbers", "erased_flash", u16le(sizeof c) + std::string(sizeof c, '\xFF') + u16le(0));
}

void config_seeds() {
  tDVRConfig cfg{};
  CFG_FactoryImage(&cfg);
  // Written after the factory image, which fills the whole block and would otherwise overwrite it.
  // The first four bytes take the version word, high byte first.
  wr_be32(cfg.raw, 0, 0xD6011234);
  std::string bytes(reinterpret_cast<char*>(cfg.raw), kDVRConfigSize);
  // Bit 0 of the last byte tells the target which brand imports the block. It is cleared here and
  // set two lines on, so the two seeds differ in this single bit.
  bytes.back() &= ~1;
  put("config_import", "factory", bytes);
  bytes.back() |= 1;  // as imported on the brand that keeps its network
  put("config_import", "factory_brand4", bytes);
  put("config_import", "short", bytes.substr(0, 512));
}

void syslog_seeds() {
  // The order matters here: the configuration is blanked, the simulated devices are registered,
  // and then the board device is opened, because the log writes through that device into the
  // simulated memory chip whose file is read back below.
  memset(pCfg->raw, 0, sizeof(pCfg->raw));
  SIM_RegisterDevices();
  DVR_OpenMainBoardDevice();
  tSysLogHeader st{};
  st.version = 0xD6000000u | 4000;
  system_log_init(kSysLogSlaveId, &st, T, 0);
  // Six entries whose device codes run through 1, 2, 3, 1, 2, 3 with a rising second argument, so
  // no two entries are equal.
  for (uint32_t k = 0; k < 6; ++k) system_log_add(0x04000001, system_log_dev_code(1 + k % 3, k));
  // The log is stopped before its file is read, so the copy isn't taken while entries are still
  // being added. The device stays open until the end of the function.
  system_log_stop();
  std::ifstream in(FUZZ_Root() + kSimEepromPath, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  put("system_log", "six_entries", image);
  // The same part as an older layout left it: migrated at start-up.
  std::string old = image;
  // The version word lies eight bytes into the header, high byte first. Changing it from 4000 to
  // 3000 and nothing else makes an otherwise intact log look like one of the older layout.
  old.replace(kSysLogHeaderAddr + 8, 4, be32s(0xD6000000u | 3000));
  put("system_log", "older_layout", old);
  system_log_reset();
  DVR_CloseMainBoardDevice();
}

void text_seeds() {
  const std::string interfaces =
      "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\n  address 192.168.1.10\n"
      "  netmask 255.255.255.0\n  gateway 192.168.1.1\n";
  // Key and replacement line, each behind its 16-bit length, in the order the line_edit target
  // reads them.
  auto item = [](const std::string& key, const std::string& line) {
    return u16le(key.size()) + key + u16le(line.size()) + line;
  };
  // The flag byte is 0x44: its top two bits are 1, which the target turns into 1 + 1 = 2 items,
  // and bit 2 asks for missing items to be appended. The two leading spaces belong to the keys.
  // The second item has an empty line in place of a new gateway.
  put("line_edit", "replace_two",
      std::string(1, static_cast<char>(0x40 | 4)) + item("  address", "  address 10.0.0.7") +
          item("  gateway", "") + interfaces);
  // 0x03 sets check_only and match_anywhere with a single item. "eth0" stands in the middle of two
  // lines of the file and not at the start of any, so it is found only by the search that looks
  // anywhere.
  put("line_edit", "anywhere_check", std::string(1, '\x03') + item("eth0", "x") + interfaces);

  put("xml_param", "int",
      "Brightness\n<PARAM><DATA Name=\"Brightness\" type=\"INT\" min=\"0\" max=\"100\" value=\"50\"></DATA></PARAM>");
  put("xml_param", "text", "Title\n<DATA Name=\"Title\" type=\"TEXT\" value=\"Gate\"></DATA>");
  put("xml_param", "items",
      "Mode\n<DATA Name=\"Mode\" type=\"LIST\" value=\"1\"><ITEM Name=\"Day\"/><ITEM Name=\"Night\"/>"
      "<ITEM Name=\"Auto\"/></DATA>");

  {
    // Played frames' text records: a GPS sentence, a POS line, a length past the text's room.
    auto text_rec = [](const std::string& text, uint8_t kind, uint8_t reg, uint8_t len) {
      // A fixed record of 96 bytes: 93 for the text, then kind, register and length. The text may
      // not be longer than 93 bytes, or the three bytes set below would overwrite its end.
      std::string r(96, '\0');
      r.replace(0, text.size(), text);
      r[93] = static_cast<char>(kind), r[94] = static_cast<char>(reg), r[95] = static_cast<char>(len);
      return r;
    };
    const std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    put("pb_text_record", "gps", text_rec(rmc, 0, 0, static_cast<uint8_t>(rmc.size())));
    // Two records in a row. The first text has printf directives in it, so it must be treated as
    // data and not as a format; its length of 16 is that of the text.
    put("pb_text_record", "pos", text_rec("%n%s TOTAL 12.00", 1, 3, 16) + text_rec("CASH", 1, 4, 4));
    // The text fills its room of 93 bytes to the last one, without a terminator, and the length
    // byte says 255. A reader that trusts the length would run past the record.
    put("pb_text_record", "long", text_rec(std::string(93, 'x'), 1, 6, 255));
  }

  put("ddns_lookup", "marked", "exit_code|0\r\n203.0.113.7\r\n");
  put("ddns_lookup", "bare", "198.51.100.1\n");
  put("ddns_lookup", "not_an_address", "exit_code|0\r\n<html>busy</html>\n");
  put("ddns_lookup", "registered", "<html>Result : Succeeded</html>");
  put("ddns_lookup", "taken", "Result : Failed, entry already registered.\n");
  put("ddns_lookup", "update_good", "nochg good");
  {
    const std::string ifaces_dhcp = "iface lo inet loopback\n\niface eth0 inet dhcp\n  hostname \"unit\"\n\nauto eth0 lo \n\n";
    const std::string ifaces_static =
        "iface eth0 inet static\n  address 192.168.7.20\n  netmask 255.255.255.0\n  gateway 192.168.7.1\n"
        "  dns-nameservers 8.8.4.4\n\n";
    const std::string lease =
        "IPADDR=192.168.1.77\nNETMASK=255.255.255.0\nGATEWAY=192.168.1.1\nDNS=10.0.0.1,10.0.0.2\n";
    const std::string resolv = "search lan\nnameserver 192.0.2.53\n";
    put("eth0_lease", "dhcp", std::string(1, 2) + u16le(ifaces_dhcp.size()) + ifaces_dhcp + u16le(lease.size()) +
                                  lease + resolv);
    // The lease has the length 0, not a missing length, so the name server text behind it is still
    // read as the last part.
    put("eth0_lease", "static", std::string(1, 1) + u16le(ifaces_static.size()) + ifaces_static + u16le(0) + resolv);
    // An address with three parts, one of them above 255, an empty DNS line, and then a second DNS
    // line with bare numbers and more entries than the other seed has. The text ends without a
    // line feed.
    const std::string odd = "IPADDR=10.300.1\nDNS=\nDNS=1,2,3";
    put("eth0_lease", "odd_lease", std::string(1, 3) + u16le(ifaces_dhcp.size()) + ifaces_dhcp + u16le(odd.size()) +
                                       odd + "nameserver 1.2\n");
  }
  put("base64", "plain", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  put("base64", "lines", "U01UUCBzZW5kZXI=\r\nZm9v\r\n");
  put("base64", "hex_escape", "caf=C3=A9=20=3D");

  put("board_console", "reads", "help\nping\njournal\npower\ni2c trace\ndisk-list\ncore-requests\n");
  const char* const lines[][2] = {
      {"backtick", "echo `reboot`"},
      {"dollar_paren", "echo \"$(reboot)\""},
      {"sh_c", "sh -c 'ifconfig eth0 down; echo done'"},
      {"wrappers", "env A=1 nohup timeout 5 busybox hwclock -w && command -p xargs -n1 kill"},
      {"quote_then_umount", "echo 'it'\\''s'; umount /ext_000"},
      {"redirections", "e2fsck -y /ext_000.img > /tmp/out 2>&1 < /dev/null | md5sum || exit 3"},
      {"find_exec", "find /ext_000 -name '*.raw' -exec md5sum {} \\;"},
      {"nested", "(cd /tmp && X=$((1 + $(echo 2))) ${Y:-`date`}) # done"},
      {"cd_track", "LANG=C TZ=UTC cd /mtd0; cd ..; if cd x; then rm -rf *; fi"},
      {"inner_sync", "sh -ec 'cd /sys; echo \"a'\\''b\" > f' x; busybox sync; sync"},
      {"assignments", "LD_PRELOAD=/x.so env BASH_ENV=/y ionice -c3 -p1 nice"},
  };
  for (const auto& l : lines) put("shell_line", l[0], std::string(l[1]));
  // An argument list as the kernel shows it, with zero bytes between the words. The length has to
  // be given, since a plain literal would end after "busybox": 8 + 3 + 3 + 6 = 20.
  put("shell_line", "argv", std::string("busybox\0sh\0-c\0reboot", 20));
  put("shell_line", "argv_inner", std::string("sh\0-c\0cd ..; echo x > /tmp/f", 28));
  put("board_console", "i2c_chips",
      "i2c decoders tw2815 3\ni2c chip 0xEC fail 2\ni2c reg 0xEC 127\ni2c monitor bnc\n"
      "i2c meminit never\ni2c hdmi on\ni2c writes 0x50\ni2c chip 0x70 off\noutput\n");
  put("board_console", "controls", "i2c fail 2\ni2c hold on\ni2c held\ndsp counters 0\nah8xx counters\nah8xx hold 1 1\n");
  put("board_console", "fpga",
      "led\nled rec\nled 31\nrelay\nbuzzer\nextout\nrs485 log\nptz\nwatchdog\npanel press ESC\n"
      "panel hold ch16\npanel release 0x34.3\npanel dial -130\npanel shuttle 200\npanel shuttle off\n");
  put("board_console", "fpga_screen",
      "screen 0\nscreen 1 hex 35\nscreen 0 layout\nalarm 15 on\nalarm\nvloss 3 on\naudiobox on\n"
      "motion 2 ffff 1 8000\nmotion 2 off\nfpga regs 0xA3 250 10\nscreen 0 -1\nmotion 1 fffff\n");
}

// Answers of the stand-in drive for each command in the order the target
// sends them (both reads of a two-step command get the whole answer).
std::string disc_answers(const SimDiskFields& fields, const std::string& head) {
  // The simulated disc is built once from the field texts; each command is then asked of the same
  // disc, so all the answers in a seed fit together.
  SimDisc disc;
  SIM_DiscFromFields(fields, &disc);
  // One entry for each command in the order sent, written as its first bytes and padded later. The
  // list has no marks in the output, so leaving an entry out or moving it would hand every later
  // answer to the wrong command.
  static const std::vector<std::vector<unsigned char>> kCdbs = {
      {0x46, 0x02}, {0x51}, {0x43, 0x02, 4}, {0x43, 0x02, 0, 0, 0, 0, 1}, {0x43, 0x02, 4}, {0x51},
      {0x43, 0x02, 0, 0, 0, 0, 1}, {0x52, 0x01}, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x43},
      {0x51}, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x43}, {0x52, 0x01}, {0x5C}, {0x23}, {0x25},
      {0xAD, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0, 0, 0}};
  std::string out = head;
  for (const auto& c : kCdbs) {
    std::vector<unsigned char> cdb(c);
    cdb.resize(12, 0);
    std::vector<unsigned char> a;
    // Most commands are issued twice, first to learn the length and then to fetch the data. READ
    // BUFFER CAPACITY (0x5C), READ CAPACITY (0x25) and the disc structure with format 0x0E are
    // asked once and get a single answer.
    int reads = c[0] == 0x5C || c[0] == 0x25 || (c[0] == 0xAD && c[7] == 0x0E) ? 1 : 2;
    // Command 0xAD is a 12-byte command by standard and the rest are 10 bytes long. If the disc
    // refuses a command, the answer becomes empty but is still written with its length of 0, so
    // the order holds.
    if (SIM_MmcAnswer(&disc, cdb.data(), c[0] == 0xAD ? 12 : 10, &a) != 0) a.clear();
    for (int i = 0; i < reads; ++i) out += u16le(a.size()) + std::string(a.begin(), a.end());
  }
  return out;
}

// The disc query's readers in the order they ask: profile, ATIP, disc
// information and TOC of a CD, then disc information, track information
// and DVD structure; both reads of each get the whole answer.
std::string disc_query_answers(const SimDiskFields& fields, const std::string& head) {
  SimDisc disc;
  SIM_DiscFromFields(fields, &disc);
  static const std::vector<std::vector<unsigned char>> kCdbs = {
      {0x46, 0x02}, {0x43, 0x02, 4}, {0x51}, {0x43, 0x02, 0, 0, 0, 0, 1},
      {0x51}, {0x52, 0x01}, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  std::string out = head;
  for (const auto& c : kCdbs) {
    std::vector<unsigned char> cdb(c);
    cdb.resize(12, 0);
    std::vector<unsigned char> a;
    if (SIM_MmcAnswer(&disc, cdb.data(), c[0] == 0xAD ? 12 : 10, &a) != 0) a.clear();
    // Here all seven commands are two-step ones, so each answer is written twice without the
    // exceptions of disc_answers().
    for (int i = 0; i < 2; ++i) out += u16le(a.size()) + std::string(a.begin(), a.end());
  }
  return out;
}

// Stored frames of the stand-in encoders as the export hands them to the
// AVI writer: the 32-byte stream header, then the frame.
void avi_seeds() {
  // Encodes count frames and wraps each in the product's stream header. base is the codec byte
  // passed to the header builder: 0xF0, 0xE0 and 0xD0 for the three codecs below, as in the
  // Smart.Val seeds.
  auto packets = [](SimCodec codec, int base, int count) {
    std::vector<SimFrame> f;
    if (SIM_EncodeGop(codec, 176, 120, 1, T, count, &f) != 0) {
      fprintf(stderr, "stand-in encoder failed\n");
      exit(1);
    }
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      // Sized for header and frame together, so the header builder and the copy below write into
      // room that exists. The frame size passed to the builder is the payload alone, without the
      // header.
      std::vector<uint8_t> p(kPesHeaderLen + f[i].data.size());
      DVR_BuildPesHeader(p.data(), f[i].key ? 1 : 2, static_cast<uint32_t>(f[i].data.size()), 1, base, 0, 0);
      std::copy(f[i].data.begin(), f[i].data.end(), p.begin() + kPesHeaderLen);
      // The tag byte alternates with the frame number, 0x30, 0x31, 0x30, followed by the packet
      // length including the header.
      out += std::string(1, static_cast<char>(0x30 | (i % 2))) + u16le(p.size()) + std::string(p.begin(), p.end());
    }
    return out;
  };
  put("avi_movi", "h264", std::string(1, '\x05') + packets(kSimH264, 0xF0, 3));
  put("avi_movi", "mpeg4", std::string(1, '\x14') + packets(kSimMpeg4, 0xE0, 2));
  std::string alaw(1, '\x25');
  alaw += packets(kSimMjpeg, 0xD0, 1);
  alaw += std::string(1, '\x02') + u16le(64) + std::string(64, '\xD5');  // a raw audio block
  // Start code with 0xC0, 28 more header bytes and 32 bytes of sound: 4 + 28 is the 32-byte
  // header, so the packet is 64 bytes long, as is the raw block before it.
  std::string pes_audio = std::string("\0\0\1\xC0", 4) + std::string(28, '\0') + std::string(32, '\x55');
  alaw += std::string(1, '\x01') + u16le(pes_audio.size()) + pes_audio;
  put("avi_movi", "mjpeg_alaw", alaw);
  // Two packets that end inside the 32-byte header: the first has 12 bytes and a proper start
  // code, the second just the three bytes 00 00 01, without even the codec byte.
  put("avi_movi", "short_packets", std::string(1, '\x05') + std::string(1, '\0') + u16le(12) +
                                       std::string("\0\0\1\xF0\0\0\x87\xC1\x17\1\2\3", 12) +
                                       std::string(1, '\x01') + u16le(3) + std::string("\0\0\1", 3));
}

void drive_seeds() {
  // The drive answers of the device module's readers serve the disc query's target too.
  auto put = [](const std::string& target, const std::string& name, const std::string& bytes) {
    ::put(target, name, bytes);
    // Stores each disc_reply seed a second time for disc_query. The prefix keeps these copies from
    // replacing the seeds of the same name written for disc_query directly, such as
    // blank_dvd_plus_r.
    if (target == "disc_reply") ::put("disc_query", "reply_" + name, bytes);
  };
  put("disc_reply", "blank_dvd_plus_r",
      disc_answers({{"profile", "1b"}, {"status", "0"}, {"dvd", "0x30000:0x26053f:0"}}, std::string("\4\2\0\0\1", 5)));
  put("disc_reply", "cd_one_track",
      disc_answers({{"profile", "09"}, {"status", "1"}, {"leadout", "79:59:74"}, {"toc", "0,20000"}},
                   std::string("\1\2\0\1\1", 5)));
  put("disc_query", "blank_dvd_plus_r",
      disc_query_answers({{"profile", "1b"}, {"status", "0"}, {"track", "0:0:2295104:2295104"}},
                         std::string("\4\2\0\0\1", 5)));
  put("disc_query", "cd_two_tracks",
      disc_query_answers({{"profile", "09"}, {"status", "1"}, {"leadout", "79:59:74"}, {"toc", "0,10000,20000"}},
                         std::string("\1\2\0\1\2", 5)));
  put("disc_query", "finalized_dvd_plus_rw",
      disc_query_answers({{"profile", "1a"}, {"status", "2"}, {"dvd", "0x30000:0x26053f:0"}, {"track", "0:0:0:2295104"}},
                         std::string("\4\3\0\2\1", 5)));
  put("disc_reply", "dvd_r_dual_layer",
      disc_answers({{"profile", "15"}, {"status", "1"}, {"dvd", "0x30000:0xfcffff:0x2033af"}, {"toc", "0,300000"},
                    {"track", "0:300000:100:2000000"}},
                   std::string("\3\2\5\1\1", 5)));
  SimAta ata;
  SIM_AtaFromFields({{"serial", "WD-WCAV12345678"}, {"sectors", "976773168"}, {"lba48", "5860533168"}}, "WDC WD5000AAKS",
                    &ata);
  // Three blocks of 512 bytes each, identification, values and thresholds, at fixed places and
  // therefore without lengths. The texts that follow have no fixed size, so the first one gets a
  // length and the second takes the rest.
  std::string blocks = std::string(reinterpret_cast<const char*>(ata.identify), 512) +
                       std::string(reinterpret_cast<const char*>(ata.values), 512) +
                       std::string(reinterpret_cast<const char*>(ata.thresholds), 512);
  std::string id_text = SIM_AtaProcText(ata.identify);
  put("drive_blocks", "stand_in_disk", blocks + u16le(id_text.size()) + id_text + SIM_AtaProcText(ata.values));
  // The same good blocks with texts far too short for a whole sector: nine characters, two words,
  // in each.
  put("drive_blocks", "short_texts", blocks + u16le(9) + "0040 3a3a" + "0010 0194");
}

// Input devices as the stand-in board lists them, then key and LED events.
void input_seeds() {
  const std::string list =
      "I: Bus=0003 Vendor=04d9 Product=1600 Version=0110\nN: Name=\"USB Keyboard\"\n"
      "P: Phys=usb-fsl-ehci-1.1\nS: Sysfs=/class/input/input0\nU: Uniq=\nH: Handlers=kbd event0 \nB: EV=120013\n\n"
      "I: Bus=0003 Vendor=04d9 Product=1601 Version=0110\nN: Name=\"USB Optical Mouse\"\n"
      "P: Phys=usb-fsl-ehci-1.2\nS: Sysfs=/class/input/input1\nU: Uniq=\nH: Handlers=mouse0 event1 \nB: EV=17\n\n"
      "I: Bus=0003 Vendor=0eef Product=0001 Version=0110\nN: Name=\"USB TOUCH PANEL\"\n"
      "P: Phys=usb-fsl-ehci-1.3\nH: Handlers=ts0 event2 \n\n";
  // One event as the kernel delivers it. The time stamp stays zero, which keeps the seed equal
  // from run to run. The size of the structure depends on the platform's time type.
  auto ev = [](int type, int code, int value) {
    struct input_event e = {};
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    return raw(e);
  };
  // Caps-lock light on, then shift held while A is pressed and let go, then shift let go and the
  // closing sync event. The light comes first, so the key is handled with both caps lock and shift
  // active.
  const std::string keys = ev(EV_LED, LED_CAPSL, 1) + ev(EV_KEY, KEY_LEFTSHIFT, 1) + ev(EV_KEY, KEY_A, 1) +
                           ev(EV_KEY, KEY_A, 0) + ev(EV_KEY, KEY_LEFTSHIFT, 0) + ev(EV_SYN, 0, 0);
  // One read of all six events (144 bytes = 36 x 4), and a read of 25 bytes.
  put("hid_input", "keyboard", u16le(list.size()) + list + std::string(1, '\x24') + keys);
  // One whole event of 24 bytes and a single byte of the next. The device list is empty here, as
  // its length of 0 says. The size byte allows 7 x 4 = 28 bytes, so the end of the input is what
  // cuts the read at 25.
  put("hid_input", "short_read", u16le(0) + std::string(1, '\x07') + keys.substr(0, 25));

  std::string usb = kSimUsbRootHub;
  usb += "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=1.5 MxCh= 0\n"
         "S:  Manufacturer=American Power Conversion\nS:  Product=Back-UPS ES 700\n\n";
  const struct hiddev_event rec[] = {{0x00850044u, 0}, {0x00850045u, 1}, {0x00850066u, 100}};
  // raw() is given the array itself, not a pointer to it, so all three records are copied in one
  // go.
  put("usb_ups", "on_battery", u16le(usb.size()) + usb + std::string(1, '\x03') + raw(rec));
  put("usb_ups", "tail", u16le(0) + std::string(1, '\x01') + std::string(8, '\x07') + "\x45");

  // The program name in the second field holds a space and brackets of its own. A reader has to
  // look for the last closing bracket; splitting at spaces or at the first bracket would shift all
  // the fields behind it.
  const std::string stat = "4242 (dvr (main)) S 1 100 100 0 -1 4194560 500 0 0 0 300 100 0 0 20 0 12 0 42 0 0\n";
  put("proc_load", "stat_and_loadavg", u16le(stat.size()) + stat + "1.25 0.50 0.05 2/300 4321\n");
  put("board_console", "input_devices",
      "key plug kbd\nkey lockled caps on\nkey type Hi!\nkey code 30 1\nmouse plug\nmouse move -3 4 1\n"
      "mouse button left down\nmouse raw 09 05 FB 01\nmouse sent\nkey unplug kbd\nmouse unplug\n");
  put("board_console", "keys_by_name",
      "key MENU\nkey ch01 down\nkey CH1 up\nkey ESC hold 0\nkey FAKE\nkey VIRT3 down\nkey 5\n"
      "keymap 0x5A5A5A5A 0x5A5A5A5A\nkeymap\nkeymap -1 0x100000000\n");
  put("board_console", "ups", "ups plug\nups battery\nups report\nups raw 45 00 85 00 01\nups status\nups unplug\n");
}

void firmware_seeds() {
  const std::string def = "bg_y 16 bg_cb 17 fg_y 235\nlogo_hpos 360 logo_vpos=288 hwinfo_pos 2 brand_id 171\n";
  put("boot_logo", "def_and_text", std::string(1, '\x05') + u16le(def.size()) + def + "model brandid= 07 end");
  put("boot_logo", "quoted_one_digit", std::string(1, '\xab') + u16le(12) + "brand_id 300" + "x brandid=\"5\" y");
  put("boot_logo", "no_text", std::string(1, '\x01') + u16le(0) + "no brand here");
  std::string hdr(64, '\0');
  // The text is exactly 16 characters, so the replacement leaves the header at 64 bytes. A longer
  // or shorter one would move the end of the block.
  hdr.replace(32, 16, "hx930 rfs ver:12");
  const std::string web = "<!-- $Rev: 1234 $ -->\n", kernel = "Linux version 2.6.23.62445 (b@h) #1\n";
  const std::string image = "model = \"x\" [$Rev: 77] U-Boot [Rev. 5]";
  put("fw_version", "all", u16le(hdr.size()) + hdr + u16le(web.size()) + web + u16le(kernel.size()) + kernel +
                               u16le(image.size()) + image + "processor\t: 0\nhwinfo\t\t: HX930-FPGA-F5\n");
  // Each keyword stands at the very end of its part with no number behind it, or with an
  // incomplete one. A reader that steps over the keyword and goes on reading would leave the text.
  // The fourth part is empty.
  put("fw_version", "short", u16le(4) + "ver:" + u16le(5) + "$Rev:" + u16le(14) + "version 2.6.23" + u16le(0) +
                                 "hwinfo - ");
  const std::string cpu = "processor\t: 0\ncpu\t\t: e300c3\nbogomips\t: 266.24\n";
  auto names = [](std::initializer_list<std::string> list) {
    std::string out;
    for (const std::string& n : list) out += u16le(n.size()) + n;
    return out;
  };
  // The same package is listed twice and a newer one after it, followed by names that look
  // similar: another ending, a checksum companion, a number that is too short and a foreign
  // prefix.
  put("upgrade_names", "packages",
      u16le(6) + "hx930-" + std::string(1, '\0') + std::string(1, '\x10') + u16le(cpu.size()) + cpu +
          names({"hx930-6244624462443600.tgz", "hx930-6244624462443600.tgz", "hx930-7000000000003707.tgz",
                 "hx930-6244.rfs", "hx930-0001000100010001.tgz.md5", "hx930-short.tgz", "other-6244624462443600.tgz"}));
  put("upgrade_names", "fpga", u16le(6) + "hx930-" + std::string(1, '\x04') + std::string(1, '\x02') + u16le(17) +
                                   "BogoMIPS : 90.00\n" + names({"hx930-F512.bin", "hx930-E0A1.fpg", "hx930-B0.x"}));
}

// Replies of a NAS unit, shaped as the tests' unit sends them.
void nas_seeds() {
  // Both storages are alike except for their number, and each has two MDNFS lines, so a key that
  // appears again has to be kept as a list and not overwrite the first value.
  std::string body = "<HTML><BODY>\nInput uri : [info.get?MD=md0]\n";
  for (int i = 0; i < 2; ++i) {
    std::string n = std::to_string(i);
    body += "MDNAME=[md" + n + "]\nMDMPT=[/share" + n + "]\nMDSTATUS=[Active]\nMDKEY=[k" + n +
            "]\nMDSTATUSPERCENT=[Not available]\nMDCAPACITYBYTE=[2000398934016]\nMDDISKNUM=[4]\n"
            "MDNFS=[10.0.0.1]\nMDNFS=[10.0.0.2]\n";
  }
  put("nas_reply", "two_storages", body + "</BODY></HTML>\n");
  // MDSTATUS comes twice with different values, and the percentage stands between the two. This
  // seed also ends its lines with CR LF, has a space in the mount path and brings a key that the
  // first seed doesn't have.
  put("nas_reply", "repeated_status", "MDNAME=[md0]\r\nMDSTATUS=[Formating]\r\nMDSTATUSPERCENT=[42]\r\n"
                                      "MDSTATUS=[Active]\r\nMDMPT=[/a b]\r\nMDBOGUS=[x]\r\n");
}

}  // namespace

// From here on the functions stand outside the unnamed namespace and so have external linkage.
// They still see put(), raw() and T, since an unnamed namespace is open to the rest of its file.
void disk_prep_seeds() {
  // The disk size word (sectors / 64, two 16-bit halves), then the first sectors.
  auto size_word = [](uint64_t sectors) {
    // Dividing by 64 lets 32 bits cover disks of any size in use. Upper half first, each half low
    // byte first: 10485760 / 64 = 163840 = 0x28000, written as 02 00 00 80. A remainder is
    // dropped, as with the 5859375000 sectors below.
    uint32_t v = static_cast<uint32_t>(sectors / 64);
    return u16le(v >> 16) + u16le(v & 0xFFFF);
  };
  auto le = [](uint64_t v, int n) {
    // Low byte first in n bytes, up to 8. The argument is 64 bits wide because GPT sector numbers
    // go beyond 32 bits.
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string mbr(512, '\0');
  // Fills row i of the partition table, which starts at byte 446 with 16 bytes per row: the type
  // at +4, the first sector at +8 and the count at +12. i has to be 0 to 3; row 4 would write over
  // the signature.
  auto row = [&](int i, uint8_t type, uint32_t first, uint32_t count) {
    mbr[446 + 16 * i + 4] = static_cast<char>(type);
    mbr.replace(446 + 16 * i + 8, 4, le(first, 4));
    mbr.replace(446 + 16 * i + 12, 4, le(count, 4));
  };
  row(0, 0x83, 2048, 9958252);
  // Starts at 2048 + 9958252 = 9960300, right behind the first partition. Row 1 between them is
  // left empty, so partition numbers can't be taken from counting the used rows.
  row(2, 0x83, 9960300, 514080);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  put("disk_table", "mbr_1_and_3", size_word(10485760) + mbr);
  // 34 sectors: the protective MBR, the header and 32 sectors of entries, which is 128 entries x
  // 128 bytes / 512.
  std::string gpt(512 * 34, '\0');
  gpt.replace(0, 512, mbr);
  // Clears all four rows taken over from the MBR seed but leaves the signature bytes behind them.
  // The single row set next has type 0xEE and spans the largest count there is, which marks the
  // disk as one with a GPT.
  gpt.replace(446, 64, std::string(64, '\0'));
  gpt[446 + 4] = '\xEE';
  gpt.replace(446 + 8, 8, le(1, 4) + le(0xFFFFFFFF, 4));
  gpt.replace(512, 8, "EFI PART");
  // The header at byte 512 says where the entries are: they begin at sector 2, there are 128 of
  // them and each takes 128 bytes.
  gpt.replace(512 + 72, 8, le(2, 8));
  gpt.replace(512 + 80, 4, le(128, 4));
  gpt.replace(512 + 84, 4, le(128, 4));
  // First and last sector of each partition, both included, so each one starts right after the one
  // before it. The last ends at 5859374966, which is the disk's 5859375000 sectors less 34 and
  // leaves the space for the backup table. The numbers don't fit into 32 bits.
  const uint64_t parts[3][2] = {{2048, 5838875000}, {5838875001, 5858874999}, {5858875000, 5859374966}};
  for (int i = 0; i < 3; ++i) {
    // Entries begin at byte 1024, sector 2. The first and last sector go to +32 and +40 of the
    // entry.
    size_t at = 1024 + 128 * i;
    gpt[at] = '\x01';  // any type GUID but zero
    gpt.replace(at + 32, 16, le(parts[i][0], 8) + le(parts[i][1], 8));
  }
  put("disk_table", "gpt_3", size_word(5859375000) + gpt);
  // 300 bytes end before the partition table at 446, so neither the rows nor the signature can be
  // read.
  put("disk_table", "short", size_word(1 << 20) + mbr.substr(0, 300));

  std::string text = "mke2fs 1.47.0 (5-Feb-2023)\n38 block groups\nAllocating group tables:  0/38\b\b\b\b\bdone\n"
                     "Writing inode tables:  0/38\b\b\b\b\b 9/38\b\b\b\b\b19/38\b\b\b\b\b37/38\b\b\b\b\bdone\n"
                     "Creating journal (8192 blocks): done\n";
  std::string pieces;
  // Pieces of 13 bytes ignore the line ends and the backspaces, so a progress count such as
  // "19/38" may reach the reader in two parts. The last piece is shorter, and its length byte is
  // taken from the piece itself.
  for (size_t at = 0; at < text.size(); at += 13) {
    std::string p = text.substr(at, 13);
    pieces += std::string(1, static_cast<char>(p.size())) + p;
  }
  put("mke2fs_output", "ext3_38_groups", pieces);
  put("mke2fs_output", "one_piece", std::string(1, static_cast<char>(255)) + text.substr(0, 255));
}

// Front-end messages: whole ones, one behind garbage, a wrong size, a cut body.
void ipc_read_seeds() {
  // The size announced in the header and the body that follows are chosen separately: body appends
  // the whole structure whatever bodysize says. That is how the seeds below get headers that don't
  // match their data.
  auto msg = [](uint32_t command, uint32_t bodysize, bool body) {
    const tIPC_Header h = FE_Header(command, bodysize, 1);
    std::string s(reinterpret_cast<const char*>(&h), sizeof h);
    if (body) {
      tIPC_DataToServ b{};
      b.word0 = 0xFFFFFFFE;
      b.word1 = 0xFFFFFFFF;
      b.text[0] = 'A';
      s.append(reinterpret_cast<const char*>(&b), sizeof b);
    }
    return s;
  };
  put("ipc_read", "keymap", msg(2, 8, true) + msg(0x7000, 0, false));
  // Two stray bytes ahead of the first header and 130 between the messages. The reader has to skip
  // forward to the next header both times and must not lose the message behind it.
  put("ipc_read", "garbage_first", "xy" + msg(0x3001, 904, true) + std::string(130, 'q') + msg(0x4004, 12, true));
  // Announces 905 bytes, one more than the 904 of the messages around it, and has no body of its
  // own; a good message follows directly.
  put("ipc_read", "size_905", msg(0xC000, 905, false) + msg(0x8000, 4, true));
  // The first 500 bytes of header and body together, while the header still promises a body of
  // 904, so the stream ends in the middle of it.
  put("ipc_read", "cut_body", msg(0x6000, 904, true).substr(0, 500));
  // Command bodies against the target's records: item writes of each kind,
  // a list cell, an account list, a login and a table write.
  auto cmd = [](uint32_t command, const tIPC_DataToServ& b) {
    // Unlike msg(), this sets the size to that of the whole body structure, so header and data
    // agree and the command gets through to its handler.
    const tIPC_Header h = FE_Header(command, sizeof b, 1);
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) +
           std::string(reinterpret_cast<const char*>(&b), sizeof b);
  };
  auto item = [](uint32_t id, uint32_t kind, uint32_t idx, uint32_t value) {
    tIPC_DataToServ b{};
    b.word0 = id;
    b.kind = kind;
    b.arg_idx = idx;
    b.value = value;
    return b;
  };
  std::string writes;
  // The target's fixture numbers its value records from 61 on, one for each of its 13 argument
  // types, so these ids write to each type once. Index 1 lies inside all of them, since the
  // smallest of these records has four values.
  for (uint32_t id = 61; id <= 73; ++id) writes += cmd(0x3002, item(id, 0x10000, 1, 3));
  tIPC_DataToServ kb = item(70, 0x10000, 0, 0);
  // Byte offset 4 is the third 16-bit character, so the text is written from text[2] on. The eight
  // letters run from 'a' to 'h', and the zeroed body ends them.
  kb.u.f.text_off = 4;
  for (int i = 0; i < 8; ++i) kb.text[2 + i] = static_cast<uint16_t>('a' + i);
  writes += cmd(0x3001, kb);
  // Id 66 is the sixth record, the fixture's channel list, which has room for 32 values; 40
  // reaches beyond it.
  writes += cmd(0x3001, item(66, 0x10000, 40, 0));  // a channel list of 40 values
  put("ipc_read", "item_writes", writes);
  tIPC_DataToServ cell = item(70, 3, 0, 2);
  cell.u.f.value2 = 1;
  cell.u.f.cell = 5;
  tIPC_DataToServ accounts = item(50, 3, 0, 0);
  memcpy(reinterpret_cast<uint8_t*>(&accounts) + 106, "boss", 4);
  tIPC_DataToServ login{};
  memcpy(login.u.login.user, "admin", 5);
  memcpy(login.u.login.password, "1234", 4);
  tIPC_DataToServ tables{};
  // A single byte set at a raw offset in an otherwise empty body, so just one entry of the table
  // that this command writes differs from zero.
  reinterpret_cast<uint8_t*>(&tables)[138] = 1;
  tIPC_DataToServ menus = item(254, 1, 0, 0);
  menus.u.f.value2 = 3;
  put("ipc_read", "lists_and_menus",
      cmd(0x4003, cell) + cmd(0x4003, accounts) + cmd(0x4004, item(70, 3, 0, 0)) + cmd(0x6000, login) +
          cmd(0x7001, tables) + cmd(0x3002, menus) + cmd(0x3002, item(215, 1, 0, 2)) + cmd(0xC000, item(0, 0, 0, 0)));
}

// Kernel lines, each after its length byte.
void kmsg_seeds() {
  // The length is one byte, so a line can have at most 255 characters; the target takes a byte and
  // then that many characters, and repeats this to the end of the input.
  auto lines = [](std::initializer_list<std::string> ls) {
    std::string out;
    for (const std::string& l : ls) out += std::string(1, static_cast<char>(l.size())) + l;
    return out;
  };
  // The second line contains two of the target's patterns, "I/O error" and "error on", so more
  // than one rule applies to it. The third names its device by number, not by name.
  put("kmsg_line", "block_layer", lines({"end_request: I/O error, dev sda, sector 2048\n",
                                         "Buffer I/O error on device sda1, logical block 7\n",
                                         "I/O error: dev 08:01, sector 12\n"}));
  put("kmsg_line", "nfs", lines({"nfs: server 10.0.0.5 not responding, timed out\n",
                                 "nfs: server 0x0a.0.0.5 not responding, still trying\n"}));
  // The line in the middle has the pattern of a rule without a further check. The last holds both
  // "Oops" and the board name, for the rule that has the exclusion check.
  put("kmsg_line", "numbered", lines({"end_request: I/O error on device 9:0 (md0)\n",
                                      "<7>kernel BUG at mm/slab.c:1\n", "Oops: vk16 1\n"}));
}

// A controller reply as the stand-in's firmware whitens it, then a disk's
// first sectors and the payloads the record builders read.
void raid_seeds() {
  // The table is built before any sector is whitened, the same order as in the jmb_reply target,
  // which builds it before it checks a reply.
  JMB_BuildCrcTable();
  // Returns what the target reads first: class, code and the 16-bit sequence number it expects,
  // then the sector. The same values go into the sector at bytes 9, 10 and 4-5, so request and
  // reply match. With a status other than 0 the rest still fits, and the status alone makes the
  // difference.
  auto reply = [](uint8_t cls, uint8_t code, uint16_t seq, uint8_t status) {
    uint8_t plain[512] = {}, white[512];
    plain[4] = static_cast<uint8_t>(seq);
    plain[5] = static_cast<uint8_t>(seq >> 8);
    plain[9] = cls;
    plain[10] = code;
    plain[11] = status;
    // The payload begins at byte 12, which leaves 500 of the 512 bytes for it, and the name lies
    // 20 bytes into the payload. It has to be in place before the sector is whitened.
    memcpy(plain + 12 + 20, "JMB393", 6);
    JMB_WhitenSector(plain, white, sizeof(white));
    return std::string{static_cast<char>(cls), static_cast<char>(code), static_cast<char>(seq & 0xff),
                       static_cast<char>(seq >> 8)} +
           std::string(reinterpret_cast<char*>(white), 512);
  };
  std::string mbr(512, '\0'), gpt1(512, '\0'), gpt2(512, '\0');
  mbr[446 + 4] = '\xEE';
  mbr[446 + 8] = 1;
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  gpt1.replace(0, 8, "EFI PART");
  gpt2[32] = 34;
  std::string summary(80, '\0'), detail(388, '\0'), vol(420, '\0');
  summary.replace(0, 8, "TSDNAIIN");
  summary[72] = 2;
  detail.replace(132, 6, "OVLU E1");
  vol[68] = 1;
  vol[70] = 2;
  vol[90] = '\xA0';
  vol[101] = 0x40;
  put("jmb_reply", "info_gpt_member", reply(1, 1, 7, 0) + mbr + gpt1 + gpt2 + summary + detail + vol);
  // The input ends after the reply. The target fills whatever it can't read with zeros, so the
  // disk sectors and record payloads are blank in this seed.
  put("jmb_reply", "stale_status", reply(2, 1, 9, 1));
}

// A controller payload with health readings and every indicator, S.M.A.R.T.
// sectors, then two entries where a port joined a volume.
void jmb_events_seeds() {
  std::string info(500, '\0');
  info[1] = '\x83';
  info[84] = 1;
  info[85] = 0x70;
  info[86] = 2;
  // An array of four values and not a text, hence the explicit count in the replacement below.
  const char reading[4] = {1, 9, 3, 0x33};
  info.replace(104, 4, reading, 4);
  info[117] = 2;
  info[118] = 100;
  info[484] = 1;
  info[486] = 2;
  info[493] = 0x40;
  // Two leading bytes and 30 rows of 12: 2 + 12 x 30 = 362. A row starts with the attribute's
  // number in both sectors, and in the threshold sector the threshold is the byte after it.
  std::string smart(362, '\0'), thr(362, '\0');
  for (int i = 0; i < 30; ++i) {
    smart[2 + 12 * i] = static_cast<char>(i + 1);
    thr[2 + 12 * i + 1] = static_cast<char>(10 + i);
  }
  // The same five ports and five volumes in two states. With member set, ports 0 and 1 have other
  // values at bytes 65 and 72, and volume 0 is filled in; without it the volumes stay blank.
  // Comparing the two is what shows a port joining.
  auto entry = [](bool member) {
    std::string e = std::string("\x0a\x00");
    for (int p = 0; p < 5; ++p) {
      std::string summary(80, '\0'), detail(388, '\0');
      summary.replace(0, 8, "TSDNAIIN");
      summary[72] = member && p < 2 ? 2 : 1;
      summary[65] = member && p < 2 ? 3 : 0;
      // The six letters link the two sides: they stand at byte 132 of the port details and again
      // at byte 4 of volume 0.
      if (member) detail.replace(132, 6, "IMRORR");
      e += summary + detail;
    }
    for (int v = 0; v < 5; ++v) {
      std::string vol(420, '\0');
      if (member && v == 0) {
        vol.replace(4, 6, "IMRORR");
        vol[68] = 1;
        vol[70] = 3;
        vol[85] = 2;
      }
      e += vol;
    }
    return e;
  };
  put("jmb_events", "health_events_join", info + smart + thr + entry(true) + entry(false) + "\x80");
}

// Echo replies off the ping's raw socket: ours (id 0x4242, seq 7), one
// with IP options and no time stamp, another ping's, our own request seen
// on loopback, and one cut short.
void ping_seeds() {
  // ihl counts 32-bit words, so 5 gives a header of 20 bytes and 6 one with four bytes of options.
  // A cut of 0 means the whole datagram. The checksums stay zero.
  auto datagram = [](int ihl, uint8_t type, uint16_t id, uint16_t seq, bool stamp, size_t cut = 0) {
    std::string ip(static_cast<size_t>(ihl) * 4, '\0');
    ip[0] = static_cast<char>(0x40 | ihl);
    ip[8] = 64;  // TTL
    ip[9] = 1;   // ICMP
    ip.replace(12, 8, std::string("\x7F\x00\x00\x01\x7F\x00\x00\x01", 8));
    std::string icmp = std::string{static_cast<char>(type), 0, 0, 0} + be16s(id) + be16s(seq);
    // Eight bytes of time and 48 of filler make 56 bytes of data, the usual size of a ping; with
    // both headers the datagram has 20 + 8 + 56 = 84 bytes.
    if (stamp) icmp += be32s(T) + be32s(0) + std::string(48, '\x5A');
    std::string d = ip + icmp;
    return cut ? d.substr(0, cut) : d;
  };
  put("ping_reply", "echo_reply", datagram(5, 0, 0x4242, 7, true));
  put("ping_reply", "options_no_stamp", datagram(6, 0, 0x4242, 7, false));
  put("ping_reply", "other_ping", datagram(5, 0, 0x1111, 7, true));
  // Type 8 is a request. ID and sequence number are ours, so the type is all that tells it from
  // the reply.
  put("ping_reply", "own_request", datagram(5, 8, 0x4242, 7, true));
  // The two headers need 28 bytes. At 26 the datagram ends just before the sequence number, after
  // a complete ID.
  put("ping_reply", "short", datagram(5, 0, 0x4242, 7, false, 26));
}

// Packages and their md5sum-form companions: a flag byte (1: none), the
// companion, then the package.
void md5_seeds() {
  const std::string package = "hx930 package: " + std::string(200, '\x17');
  char digest[33] = {};
  // Computed from the very package that input() appends, so the first two companions really match.
  // The buffer takes 32 hexadecimal digits and the terminator.
  COM_MakeBufMD5(digest, package.data(), package.size());
  auto input = [&](uint8_t flag, const std::string& companion) {
    return std::string(1, static_cast<char>(flag)) + u16le(companion.size()) + companion + package;
  };
  const std::string name = "hx930-6244624462443600.tgz";
  put("md5_companion", "md5sum_line", input(0, std::string(digest) + "  " + name + "\n"));
  // The name has a folder in front of it and the line ends in CR LF, so the last part of the path
  // has to be compared and the CR dropped.
  put("md5_companion", "path_crlf", input(0, std::string(digest) + "  /mnt/usb/" + name + "\r\n"));
  put("md5_companion", "wrong_digest", input(0, std::string(32, '0') + " *" + name + "\n"));
  // Name and digest in the reverse order with a tab between them, while digest and package still
  // belong together.
  put("md5_companion", "name_first", input(0, name + "\t" + digest + "\n"));
  put("md5_companion", "no_companion", input(1, ""));
}

void key_script_seeds() {
  put("key_script", "keys",
      "# comment, with a comma\n/ also, a comment\nno comma here\n500,ENTER\n0,RELEASE\n10,x\n1000,MENU\n");
  put("key_script", "crlf_and_odd", "100,UP\r\n200,DOWN\r\n,\r\n5,\r\n-30,ESC\n7,a,b\n");
}

// Steps of the front end and the recorder: op byte, then its operands.
void gui_status_seeds() {
  // A 32-bit value, low half first and low byte first in each half: 60 << 3 | 0x30000 is 0x301E0
  // and is written as E0 01 03 00.
  auto word = [](uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); };
  auto op = [](int code, const std::string& args = "") { return std::string(1, static_cast<char>(code)) + args; };
  // The steps of a seed are simply joined and work on the same state one after the other, so a
  // later read sees what the earlier steps have set. Each operation has a fixed number of operand
  // bytes, as there is no length: operation 5 takes two bytes and three words, 14 in all, and
  // operation 0 takes one.
  put("gui_status", "status_copies",
      op(5, std::string{1, 3} + word(0x0F) + word(42) + word(7)) + op(0, std::string(1, '\0')) +
          op(0, std::string(1, static_cast<char>(kGuiCopyWaiting))) + op(5, std::string{31, 0} + word(1) + word(0) + word(0)) +
          op(0, std::string(1, '\1')));
  // Month-day-year, 12-hour, daylight saving with a 60-minute shift.
  put("gui_status", "clock_live",
      op(4, std::string(1, '\1') + word((1u << 5) | (1u << 8)) + word(60u << 3 | 0x30000) + word(60u << 3 | 0xA0000) +
                std::string(1, '\5')) +
          op(1, std::string(1, '\0')) + op(6, u16le(3600)) + op(1, std::string(1, static_cast<char>(kGuiCopyWaiting))) +
          op(1, std::string(1, '\0')));
  put("gui_status", "clock_playback",
      op(2, std::string(1, '\1')) + op(3, std::string(1, '\0') + word(T) + std::string{1, 0}) + op(1, std::string(1, '\0')) +
          op(3, std::string(1, '\0') + word(0xFFFFFFFFu) + std::string{2, 1}) + op(1, std::string(1, '\0')) +
          op(2, std::string(1, '\3')) + op(1, std::string(1, '\0')));
}

// A partition list, a name byte, then the disks' first sector.
void mbr_seeds() {
  // A first sector with up to four rows, one per type given. A type of 0 leaves that row empty but
  // still uses up its place. signed_ok decides about the closing bytes 55 AA.
  auto sector = [](std::initializer_list<uint8_t> types, bool signed_ok) {
    std::string s(512, '\0');
    int i = 0;
    for (uint8_t t : types) {
      s[446 + 16 * i + 4] = static_cast<char>(t);
      // The low byte of the first sector number, 1 to 4, so the rows can be told apart even when
      // their types are equal.
      s[446 + 16 * i + 8] = static_cast<char>(i + 1);
      ++i;
    }
    if (signed_ok) s[510] = '\x55', s[511] = '\xAA';
    return s;
  };
  // The sizes are in blocks of 1024 bytes: sdb has 3221225472 of them, which is 3 TiB and more
  // than 32-bit sector numbers can address. The names sdb2 and sdb31 check that a partition number
  // is read to its end.
  const std::string list = "major minor  #blocks  name\n\n   8        0       1024 sda\n   8       16 3221225472 sdb\n"
                           "   8       18  104857600 sdb2\n   8       19  104857600 sdb31\n";
  // 4: "sda1", 9: "/dev/sdb2".
  put("mbr_check", "linux_1_and_3", u16le(list.size()) + list + "\x04" + sector({0x83, 0, 0x83, 0}, true));
  // Four rows that would all count as Linux partitions, in a sector without its signature.
  put("mbr_check", "unsigned", u16le(list.size()) + list + "\x09" + sector({0x83, 0x83, 0x83, 0x83}, false));
  put("mbr_check", "dos_types", u16le(0) + "\x0d" + sector({0x07, 0x83, 0x05, 0x82}, true));
  put("mbr_check", "short", u16le(0) + std::string(1, '\0') + sector({0x83}, true).substr(0, 100));
}

// UMNT replies: a mode byte (1: TCP), then the reply after the call's ID
// (UDP) or the stream with its record marks (TCP, ID at bytes 4-7).
void nfs_seeds() {
  // The fields after the call's ID: 1 marks a reply, 0 that it was accepted, then an empty
  // verifier (kind 0, length 0) and the status 0 for success. Together they are 20 bytes.
  const std::string accepted = be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(0);
  put("nfs_umnt_reply", "udp_accepted", std::string(1, '\0') + accepted);
  // Here the second word is 1, a denied reply, so the words after it are a reason and its detail
  // and not a verifier.
  put("nfs_umnt_reply", "udp_auth_error", std::string(1, '\0') + be32s(1) + be32s(1) + be32s(1) + be32s(1));
  put("nfs_umnt_reply", "udp_prog_mismatch",
      std::string(1, '\0') + be32s(1) + be32s(0) + be32s(0) + be32s(0) + be32s(2) + be32s(1) + be32s(3));
  // The verifier has a body of eight bytes, so the status isn't at its usual place and can be
  // found only by adding the verifier's length.
  put("nfs_umnt_reply", "udp_short_verifier",
      std::string(1, '\0') + be32s(1) + be32s(0) + be32s(2) + be32s(8) + std::string(8, '\x11') + be32s(0));
  // A record mark has its top bit set on the last fragment and the length in the rest: 0x18 is 24,
  // the 4-byte ID and the 20 bytes of the reply.
  put("nfs_umnt_reply", "tcp_accepted", std::string(1, '\1') + be32s(0x80000018u) + be32s(0) + accepted);
  // The same reply in two fragments: 12 bytes, which are the ID and the first 8 of the reply, then
  // the last fragment with the other 12. The cut falls inside the reply's header, so the fragments
  // must be joined before it is read.
  put("nfs_umnt_reply", "tcp_two_fragments", std::string(1, '\1') + be32s(12) + be32s(0) + accepted.substr(0, 8) +
                                                 be32s(0x8000000Cu) + accepted.substr(8));
}

// Requests as curl sends them to the web server: Digest answers, queries,
// targets and multipart uploads.
void web_seeds() {
  const std::string uri = "/auth/config.get?THREAD_ID=1";
  put("digest_auth", "qop", u16le(uri.size()) + uri +
      "Digest username=\"admin\", realm=\"DVR\", nonce=\"NONCE\", uri=\"" + uri +
      "\", cnonce=\"MTIzNDU2\", nc=00000001, qop=auth, response=\"0123456789abcdef0123456789abcdef\", "
      "algorithm=MD5");
  put("digest_auth", "no_qop", u16le(1) + "/" +
      "Digest username=\"admin\",realm=\"DVR\",nonce=\"NONCE\",uri=\"/\",response=\"x\"");
  // The first byte is the length of the key, 9 for THREAD_ID; the query follows without a length.
  // The values bring an index in brackets, a plus sign and a percent escape.
  put("form_query", "keys", std::string(1, '\x09') + "THREAD_ID" + "THREAD_ID=abc&ch[3]=1&name=a+b%20c");
  put("form_query", "upload_names", std::string(1, '\x04') + "chan" + "upd_file:FILENAME=/etc/passwd&chan=2&x");
  put("web_entry", "ie_windows", std::string(1, '\x32') + "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)" +
      "THREAD_ID=abc&VStream1");
  // One length byte and the text, so a field may have up to 255 characters, and an empty one is a
  // single zero byte.
  auto field = [](const std::string& f) { return std::string(1, static_cast<char>(f.size())) + f; };
  put("upload_part", "first_of_three", field("1") + field("3") + field("1") +
      field("0123456789abcdef0123456789abcdef") + "fedcba9876543210fedcba9876543210");
  put("upload_part", "wrapping_total", field("1") + field("8192") + field("1") + field("none") + "none");
  // Numbers in forms that a plain digit check and a plain conversion judge differently: a signed
  // zero, a plus sign and a value too large for 32 bits, with an empty field after them.
  put("upload_part", "signs_and_junk", field("-0") + field("+111") + field("99999999999") + field("") +
      std::string(60, 'a'));
  put("web_entry", "windows_end", std::string(1, '\x07') + "Windows" + "HI&THREAD_ID=abc");
  put("config_write", "pairs", std::string(1, '\0') + "Record_Resolution=1&THREAD_ID=x&Camera_Title[3]=A%20B&Alert_IP[2]=10.0.300.5");
  put("config_write", "chinese_title", std::string(1, '\1') + "Camera_Title[0]=%4e%2dAB%&Camera_Title[1]=%");
  put("dome_query", "two_moves", "UP&LEFT&CH=1&DOME_PROTOCOL=3&DOME_ID=1");
  put("dome_query", "preset", "GO_PRESET=4&DOME_PRESET=9&CH=1");
  put("dome_query", "key_first", "CH=1&UP");
  put("ptz_msg", "three_bytes", std::string(1, '\1') + "8" + std::string(1, '\4') + "EVEN" + std::string(1, '\4') +
      "9600" + "0xA00x010x02");
  put("ptz_msg", "bare_groups", std::string(3, '\0') + "00810xFFzz");
  put("net_address", "five_parts", "192.168.1.10.7");
  put("net_address", "too_big", "192.168.1.300");
  put("config_write", "areas", std::string(1, '\0') + "SETMOTION_1=1,2,3,&SETMOTION_40=5,&&SETMOTION_2=" +
                                   "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,&THREAD_ID=x");
  put("config_write", "secret", std::string(1, '\0') + "SMTP_Password=abc&PIN_Code_Setup[0]=1234&x");
  put("request_path", "plain", "/auth/login?x=1");
  put("request_path", "dots", "/a/%2e%2E/../x");
  const std::string type = "multipart/form-data; boundary=------------------------abc123";
  // The lines between the parts have two dashes more than the boundary in the type, as the
  // multipart format demands, and the last one has two more at its end. The first part holds bytes
  // that are no text, and the second has no file name.
  put("multipart_upload", "two_fields", u16le(type.size()) + type +
      "--------------------------abc123\r\n"
      "Content-Disposition: form-data; name=\"upd_file\"; filename=\"part.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\x01\x02\x03\r\n"
      "--------------------------abc123\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--------------------------abc123--\r\n");
}

// GPS: settings bytes (unit, alarm switch, alarm value, limit, duration),
// then lines as the serial line delivers them; way-point files after a fix.
std::string nmea(const std::string& body) {
  // The check is the exclusive OR of the characters between "$" and "*", so body has to be given
  // without either. For a body of just "A" the sum is 0x41 and the line is "$A*41".
  unsigned sum = 0;
  // The cast keeps characters above 0x7F from being extended with their sign, which would set bits
  // above the lowest eight and print more than two digits.
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\n", sum);
  return "$" + body + tail;
}

// A text query's answers: flags (bit 0 brand 14, bit 1 capture on), the
// mount table, the rules' names (76 bytes a rule, the name after the switch
// byte), then a result table per disk.
void pos_result_seeds() {
  auto piece = [](const std::string& s) { return u16le(s.size()) + s; };
  const std::string head = "event\tchannel\tdvr_time";
  const std::string mounts = "/dev/sda1 /ext_000 ext3 rw 0 0\n/dev/sdb1 /ext_001 ext3 rw 0 0\n";
  // Two rules of 76 bytes. Byte 0 of each is the switch, so the names start at 1 and at 76 + 1 =
  // 77. The switches stay zero.
  std::string names(2 * 76, '\0');
  names.replace(1, 4, "Void");
  names.replace(77, 8, "Discount");
  // 130 rows a minute apart, running through three rule numbers and sixteen channels. The last is
  // rule 0, channel 2, at T + 7740.
  std::string rows = head;
  for (int i = 0; i < 130; ++i)
    rows += "\n" + std::to_string(i % 3) + "\t" + std::to_string(i % 16 + 1) + "\t" + std::to_string(T + 60 * i);
  put("pos_result", "two_disks",
      std::string(1, '\x02') + piece(mounts) + piece(names) + piece(rows) +
          piece(head + "\n1\t2\t" + std::to_string(T + 7)));
  // A server path with a name of 60 letters and a mount point that contains a space, which a mount
  // table writes as \040.
  const std::string nfs = "srv:/" + std::string(60, 'n') + " /mnt/ext_0\\040x nfs rw 0 0\n";
  // Rows that can't all be taken as they stand: the largest and smallest 32-bit times, a negative
  // rule, the word NULL, a row with a column missing and a time that isn't a number.
  const std::string odd =
      head + "\n255\t0\t2147483647\n-1\t1\t5\nNULL\t1\t5\n7\t3\n1\t2\tx9\n200\t255\t-2147483648";
  put("pos_result", "odd_rows", std::string(1, '\x01') + piece(nfs) + piece("") + piece(odd) + piece("count(*)\n32768"));
}

void gps_seeds() {
  const std::string kmh_alarm("\x01\x01\x05\x00\x64\x02\x00", 7);  // km/h, alarm on, value 5, limit 100, 2 s
  std::string run = kmh_alarm;
  // Four fixes one second apart at 64.8 knots, which is 120 km/h and above the limit of 100 for
  // longer than the 2 seconds set. The sentence after the loop drops to 10 knots, or 18.5 km/h, so
  // the excess also ends.
  for (int s = 0; s < 4; ++s)
    run += nmea("GPRMC,10030" + std::to_string(s) + ",A,4807.5000,N,01130.0000,E,64.8,84.4,230310,,");
  run += nmea("GPRMC,100305,A,4807.5000,N,01130.0000,E,10.0,84.4,230310,,");
  put("gps_rmc", "speed_alarm", run);
  // One good settings block and then sentences that each lack something: a satellite list with
  // gaps, a fix marked invalid, a missing course, a check value written by hand as 00, and at last
  // a speed of 1e30 with a long tail that does have a computed check.
  put("gps_rmc", "mixed", kmh_alarm + nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
                              nmea("GPRMC,100304,V,,,,,,,230310,,") +
                              nmea("GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,,230310,,") +
                              "$GPRMC,100304,A,4807.5000,N,01130.0000,E,22.4,84.4,230310,,*00\n" +
                              nmea("GPRMC,100304,A,4807.5,N,01130.0,E,1e30,999.0,230310,," + std::string(40, 'X')));
  // Two words, low byte first: 0x2CEF is 11503 and 0x75CC is 30156. As hundredths of a degree,
  // less 90 and 180, they are the position in the note beside them.
  const std::string fix("\xEF\x2C\xCC\x75", 4);  // 25.03, 121.56
  // Upper and lower case tags, a route line that is no way point, a name of 20 letters, a latitude
  // of 95 degrees, which doesn't exist, and a line that stops after one coordinate.
  put("gps_waypoint", "list", fix + "waypoint,d,Gate 1,25.03,121.56\r\nRT,D,Route,1,2\nWP,D," +
                                  std::string(20, 'N') + ",25.09,136.12\nWP,D,Bad,95,1\nWP,D,x,1\n");
  put("gps_waypoint", "long_line", fix + "WP,D,Far," + std::string(200, '1') + ",2\nWp,d,,-1.5,-2.5");
}

// POS: the parser byte and sized reads; the filter's manual sequences and a record.
void pos_seeds() {
  auto reads = [](int protocol, std::initializer_list<std::string> parts) {
    std::string s(1, static_cast<char>(protocol));
    // The length byte is the size less one, so a part can be 1 to 256 bytes long. An empty part
    // must not be passed, as it would be announced as 256 bytes.
    for (const std::string& p : parts) s += static_cast<char>(p.size() - 1) + p;
    return s;
  };
  put("pos_input", "lines", reads(0, {"XY\r\nWZ\r\n", "TOTAL 12.5", "0\n", "CHANGE (3.00)\r", "\n"}));
  put("pos_input", "regcom", reads(1, {std::string("\x1b\nITEM 1\r\n"), "\x1b\x05REFUND 3.00-\n"}));
  // Seven bytes with no zero in them. The qv_frames seed sends the frame once whole and once split
  // after three bytes, so the second has to be put together from two reads.
  const std::string frame("\xff\x14\x01\x02\x03\x02\x01", 7);
  put("pos_input", "qv_frames", reads(3, {frame + "ITEM\r\n" + std::string("A\0B\n", 4), frame.substr(0, 3),
                                          frame.substr(3) + "TOTAL 9.99\r\n\xff"}));
  put("pos_input", "overlong", reads(0, {std::string(200, 'a'), "\nOK\n"}));
  // After the first byte there are three fields of 24 bytes, each with a text at its start and
  // zeros behind it: 4 + 20, 2 + 22 and 4 + 20. The third begins with "zz", which isn't
  // hexadecimal, before a valid pair.
  const std::string manual = std::string(1, 1) + std::string("1B4A") + std::string(20, '\0') + "58" +
                             std::string(22, '\0') + "zz59" + std::string(20, '\0');
  put("pos_filter", "epson", manual + "\x1b!\x08TOTAL 12.50\r\n\x1d\x56\x42");
  put("pos_filter", "commands", manual + std::string("\x1b\x26\x03\x41\x42\x01\x09\x09\x09\x01\x08\x08\x08OK", 15) +
                                    std::string("\x1d\x76\x30\x01\x10\x00\x10\x00", 8) + "\x1c\x71\x02\x01");
  put("pos_filter", "displays", manual + std::string("\x1f\x24\x01\x01HELLO\x04\x01\x43\x01!#8ABC\x10x", 20));
}

// RS-485 line bytes: a check byte (even: fixed 6-byte frames after 0xA5;
// odd: a length byte after 0xA5), then pieces of a head byte (bits 0-5
// length, bit 6 no cutting, bit 7 dispatch afterwards) and the bytes read.
void rs485_seeds() {
  const std::string frame("\xA5\x11\x22\x33\x44\x55", 6);
  // The head 0x89 is bit 7 for dispatching and a length of 9: three stray bytes and the six of the
  // frame.
  put("rs485_recv", "junk_then_frame", std::string(1, '\0') + "\x89" + "\x01\x02\x03" + frame);
  // Two bytes of the frame come first without dispatching, then the remaining four with it, so the
  // receiver has to keep the beginning between the reads.
  put("rs485_recv", "split_frame", std::string(1, '\0') + "\x02" + frame.substr(0, 2) + "\x84" + frame.substr(2));
  std::string full(1, '\0');
  for (int i = 0; i < 66; ++i) full += "\x06" + frame;  // more than the slots hold
  // A length of 0 with bit 7 set: nothing is received, but the frames that have piled up are
  // dispatched now.
  full += std::string(1, '\x80');
  put("rs485_recv", "full_ring", full);
  std::string flood(1, '\0');
  // 0x7F is a length of 63 with bit 6 set, so the bytes are stored and not cut into frames. Ten of
  // these make 630 bytes before a real frame arrives and cutting starts again.
  for (int i = 0; i < 10; ++i) flood += "\x7F" + std::string(63, '\x5A');
  put("rs485_recv", "raw_overflow", flood + "\x86" + frame);
  // The head 0x8C announces 5 + 7 = 12 bytes. The first frame's length byte is 5, its true size;
  // the second claims 0x30 = 48 bytes and has just seven, so it stays unfinished.
  put("rs485_recv", "sized_frames", std::string(1, '\1') + "\x8C" + std::string("\xA5\x05\x01\x02\x03", 5) +
                                        std::string("\xA5\x30\x00\x00\x00\x00\x00", 7));
}

// Keyboard lines. RQSL: unit id, brand and state byte, then frames to the
// unit (keys, status queries, a key report, the playback date, brand 4's
// commands); Morvane: unit id, state byte, then frames of keyboards 5 and 6.
// The hub: unit id, then {command bit, group, bits} triples.
std::string rqsl(uint8_t unit, uint8_t cmd, uint8_t a, uint8_t b) {
  // The sixth byte is the exclusive OR of the five before it. rqsl(1, 0xA0, '0', '3') gives 01 05
  // A0 30 33 A7. The second byte, the sender, is 5 in all of these frames.
  const uint8_t f[6] = {unit, 5, cmd, a, b, static_cast<uint8_t>(unit ^ 5 ^ cmd ^ a ^ b)};
  return std::string(reinterpret_cast<const char*>(f), 6);
}
std::string morvane(std::initializer_list<uint8_t> payload) {
  std::string f = "\xFF";
  // The length counts the payload and the check byte, but neither itself nor the leading 0xFF.
  f += static_cast<char>(payload.size() + 1);
  uint8_t sum = static_cast<uint8_t>(payload.size() + 1);
  for (uint8_t b : payload) {
    f += static_cast<char>(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  // The negated sum makes the length, the payload and the check add up to zero in eight bits. For
  // {8, 5, 2, 5, 0x42, 0} the length is 7, the sum 93 and the check 0xA3.
  return f + static_cast<char>(-sum);
}
void keyboard_seeds() {
  put("kb_rqsl", "keys", "\x01\x00" + rqsl(1, 0xA0, '0', '3') + rqsl(1, 0xA0, 'D', 'U') + rqsl(1, 0xA0, 'U', 'E') +
                             "\x02\x07" + rqsl(1, 0xA0, 'K', 'E'));
  put("kb_rqsl", "status", "\x01\x00" + rqsl(1, 0xA6, 'R', '3') + rqsl(1, 0xA6, 'M', '2') + rqsl(1, 0xA8, 'C', 'G'));
  // The second byte, 0x40, has its two low bits clear, which picks the target's brand 0, and its
  // two top bits give state 1, the dome state. The address 0xE2 is used as unit id and in all four
  // frames, so none of them is for another unit.
  put("kb_rqsl", "key_report", std::string("\xE2\x40", 2) + rqsl(0xE2, 0xA9, 0x10, 0x80) + rqsl(0xE2, 0xAA, 0x08, 0) +
                                   rqsl(0xE2, 0xA9, 0xF0, 0x3C) + rqsl(0xE2, 0xAA, 0xF0, 0x3C));
  put("kb_rqsl", "playback", "\x01\x00" + rqsl(1, 0xBF, 30, 'G') + rqsl(1, 0xBD, 10, 6) + rqsl(1, 0xBE, 15, 13));
  // The second byte is 1, which picks brand 4 from the target's list and leaves the state at 0,
  // the live one.
  put("kb_rqsl", "brand4", "\x01\x01" + rqsl(1, 0xE0, 1, 0xFF) + rqsl(1, 0xE0, 2, 3) + rqsl(1, 0x1D, 1, 0x60) +
                               rqsl(1, 0x11, 3, 0x61));
  put("kb_rqsl", "hub", "\x01\x00" + rqsl(1, 0xA1, 0x80, 0x55) + rqsl(1, 0xA2, 0x00, 0));
  // Unit 3 in live state. The string is given its length of 2 because the state byte is zero.
  put("kb_morvane", "take_key_release",
      std::string("\x03\x00", 2) + morvane({8, 5, 2, 5, 0x42, 0}) + morvane({8, 2, 2, 5, 0x31, 0}) +
          morvane({8, 2, 2, 6, 0x31, 0}) + morvane({8, 2, 2, 5, 0x20, 0}) + morvane({0x11, 1, 2, 5, 1, 0x29}) +
          morvane({8, 6, 2, 5, 0, 0}) + morvane({8, 1, 2, 6, 0, 0}));
  put("kb_morvane", "dome_keys", std::string("\x03\x01", 2) + morvane({8, 2, 2, 5, 70, 0}) +
                                     morvane({8, 2, 2, 5, 129, 0}) + morvane({8, 2, 2, 5, 0x70, 0}));
  // The payload has 30 bytes, so with 0xFF, length and check the frame is 33 long and fills the
  // handler's buffer exactly. The two bytes behind it begin another frame, with a length of 32,
  // that never gets its data.
  put("kb_morvane", "long", std::string("\x03\x00", 2) + morvane({8, 5, 2, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                                                     24, 25, 26}) + "\xFF\x20");
  // Unit 0x10 and four triples, 1 + 4 x 3 = 13 bytes. The target spoils the fourth frame by mixing
  // the command byte into its check; that byte has to be other than zero for this to change
  // anything, and here it is 1.
  put("hub_answer", "answers", std::string("\x10\x00\x00\x01\x00\x80\x55\x01\x80\x00\x01\x00\x00", 13));
}

// Camera record files as saved, and as older and newer versions left them.
void rtsp_config_seeds() {
  std::string saved;
  for (int ch = 0; ch < 32; ++ch) {
    tRTSPClientConfig rec;
    RTSP_InitConfigRecord(&rec);
    snprintf(rec.host, sizeof(rec.host), "192.168.1.%d", 100 + ch);
    snprintf(rec.user, sizeof(rec.user), "admin");
    // The model goes to bits 24 and up and the stream variant to bits 18 and 19, where the HTTP
    // stream target sets them too. Across the 32 channels all values 0 to 24 and 0 to 2 appear,
    // and the odd channels are switched on.
    rec.flags = (static_cast<uint32_t>(ch % 25) << 24) | (static_cast<uint32_t>(ch % 3) << 18) |
                kIpCamFlagModelTable | (ch % 2 ? kIpCamFlagOn : 0);
    saved += raw(rec);
  }
  put("rtsp_config", "saved", saved);
  std::string shorter, longer;
  // Cuts the saved file back into records of 104 bytes, which has to be the size of the structure.
  // One version loses the last four bytes of each record, the other gains four bytes of 0x55, so a
  // reader that doesn't work out the record size drifts further with each channel.
  for (int ch = 0; ch < 32; ++ch) {
    shorter += saved.substr(ch * 104, 100);
    longer += saved.substr(ch * 104, 104) + std::string(4, '\x55');
  }
  put("rtsp_config", "records_100", shorter);
  put("rtsp_config", "records_108", longer);
  // Ten whole records, 1040 bytes, so the channels after the tenth have nothing in the file.
  put("rtsp_config", "ten_records", saved.substr(0, 10 * 104));
}

// Packages as the discovery peers of the tests send them, the server's
// list replies and settings files, and the router check server's answers.
std::string dm_wire(const std::string& text, bool nul = true) {
  // Encodes the text the way the units do for the wire and returns just the bytes produced. The
  // text's own closing zero is passed in by the callers and gets encoded with it; nul adds another
  // zero in plain form after the encoded text.
  std::vector<char> out(kDmTextRoom);
  const int n = DM_EncodeText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), out.data(),
                              kDmTextRoom);
  return std::string(out.data(), static_cast<size_t>(n)) + (nul ? std::string(1, '\0') : "");
}

void discovery_seeds() {
  const std::string unit = "VelQuarin,01,HX-9,IPCAM,cam,10.9.0.7,8080,255.255.255.0,10.9.0.1,10.9.0.1,02:00:00:00:00:AA,eth0,py";
  put("dm_package", "query", dm_wire(std::string("VelQuarin,00,HX") + '\0'));
  put("dm_package", "unit", dm_wire(unit + '\0'));
  put("dm_package", "list_request", dm_wire(std::string("VelQuarin,02") + '\0'));
  put("dm_package", "setup", dm_wire(std::string("VelQuarin,03,NVR-B,NAS,peer-b,10.9.0.2,8080,255.255.255.0,"
                                                 "10.9.0.254,192.0.2.99,02:00:00:00:00:02,eth0,static") + '\0'));
  put("dm_package", "shifted_mask", dm_wire(std::string("VelQuarin,01,M,NAS,b,10.0.0.5,70000,80,mask,255.0.0.0,g") + '\0'));
  const std::string second = "VelQuarin,01,NVR-B,NAS,peer-b,10.9.0.2,8080,255.255.255.0,10.9.0.1,192.0.2.53,"
                             "02:00:00:00:00:02,eth0,unknown";
  // Each unit's line is closed with a zero byte before encoding, which is what separates the two
  // inside one reply. No plain zero follows, unlike in the packages.
  put("dm_list_reply", "two_units", dm_wire(unit + '\0' + second + '\0', false));
  put("dm_list_reply", "one_unit", dm_wire(second + '\0', false));
  put("dm_config", "setup_on",
      "NETSETUP = YES\nNETFILE = \"/mtd1/interfaces\"\nDNSFILE = \"/etc/resolv.conf\"\n"
      "NETSCRIPT = \"touch /tmp/netscript_ran\"\nUSERSCRIPT = \"/mtd1/user.sh\"\nPWDFILE = \"/mtd1/dm.pwd\"\n");
  put("dm_config", "setup_off", "netsetup = no\nnetfile = \"/mtd1/interfaces\n");
  put("router_reply", "success", "__Success__");
  put("router_reply", "fail", "Fail_Attemp");
  put("router_reply", "overload", "Overloading");
  put("router_reply", "short", "__Success_");
  // Built by the product's own function for port 80 and a fixed time, so a request comes in where
  // an answer is expected.
  uint8_t req[kRouterRequestLen];
  ROUTER_BuildRequest(80, T, req);
  put("router_reply", "request", std::string(reinterpret_cast<const char*>(req), sizeof req));
}

// A router's forwarding table as miniupnpd lists it: the recorder's LAN
// address, then external port, internal client and protocol per entry.
void upnp_seeds() {
  auto piece = [](const std::string& s) { return u16le(s.size()) + s; };
  auto entry = [&](const char* port, const char* client, const char* proto) {
    return piece(port) + piece(client) + piece(proto);
  };
  // Of the three entries, the first two lead to the recorder's own address, with both protocols,
  // and the last one to another machine on the same network.
  put("upnp_entry", "table", piece("10.77.0.2") + entry("80", "10.77.0.2", "TCP") + entry("554", "10.77.0.2", "UDP") +
                                 entry("81", "10.77.0.9", "TCP"));
  // The port numbers just outside the valid range, 0 and 65536, the second of which becomes 0 when
  // cut to 16 bits. The protocol of the first is in lower case.
  put("upnp_entry", "odd", piece("10.77.0.2") + entry("0", "10.77.0.2", "tcp") + entry("65536", "10.77.0.2", "UDP"));
}

// Answers shaped like the ONVIF, SSDP, ACTi and event camera stubs' of the
// ipcam tests.
void ipcam_discovery_seeds() {
  auto piece = [](const std::string& s) { return u16le(s.size()) + s; };
  const std::string probe_match =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
      "<wsa:EndpointReference><wsa:Address>urn:uuid:cam-0</wsa:Address></wsa:EndpointReference>"
      "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>onvif://www.onvif.org/name/CamA "
      "onvif://www.onvif.org/hardware/X1</d:Scopes><d:XAddrs>http://169.254.1.2/onvif/device_service "
      "http://192.168.1.20/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
      "</d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const std::string profiles =
      "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n<trt:GetProfilesResponse><trt:Profiles token=\"main\" "
      "fixed=\"true\"><tt:Name>main</tt:Name><tt:VideoEncoderConfiguration token=\"e\"><tt:Encoding>H264"
      "</tt:Encoding></tt:VideoEncoderConfiguration></trt:Profiles><trt:Profiles token=\"sub\"><tt:Encoding>JPEG"
      "</tt:Encoding></trt:Profiles></trt:GetProfilesResponse>";
  const std::string uri =
      "HTTP/1.1 200 OK\r\n\r\n<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.168.1.20:554/Streaming/"
      "Channels/1</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>";
  put("onvif_reply", "profiles", piece("tt:Encoding") + piece(profiles) + std::string(1, '\x20') +
                                     piece(probe_match) + piece(probe_match));
  put("onvif_reply", "stream_uri", piece("tt:Uri") + piece(uri) + std::string(1, '\x7f') + piece(probe_match));
  put("onvif_reply", "not_authorized", piece("ter:") + piece("<SOAP-ENV:Fault><SOAP-ENV:Value>ter:NotAuthorized"
                                                             "</SOAP-ENV:Value></SOAP-ENV:Fault>"));

  const std::string ssdp =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nUSN: uuid:x::upnp:rootdevice\r\n"
      "LOCATION: http://10.9.2.2:8080/desc.xml\r\n\r\n";
  const std::string desc =
      "<?xml version=\"1.0\"?><root><device><manufacturer>RouterCo</manufacturer><modelName>Home Router"
      "</modelName><modelNumber>RT-1</modelNumber><presentationURL>http://10.9.2.2/</presentationURL></device></root>";
  std::string acti(176, '\0');
  // Each text is replaced by one of the same length, so the answer stays 176 bytes long and the
  // fields stay at 12, 36 and 92.
  acti.replace(0, 4, "ACTi");
  acti.replace(12, 9, "ACTi Corp");
  acti.replace(36, 8, "ACM-4200");
  acti.replace(92, 16, "http://10.9.2.5/");
  put("lan_discovery", "router_and_acti", piece(ssdp) + piece(desc) + acti);
  put("lan_discovery", "other_subnet", piece("HTTP/1.1 200 OK\r\nLOCATION: http://10.8.0.5/d.xml\r\n\r\n") +
                                           piece("<root><device></device></root>") + acti.substr(0, 175));

  std::string sei = std::string("\x06\x05\x40", 3) + std::string(16, '\xAA') + std::string("\x01\x02\x03\x04", 4) +
                    "M0:0M1:1M2:0";
  put("camera_motion", "model16_sei", std::string(1, '\x10') + piece("a=0 b=1") + sei);
  put("camera_motion", "model7", std::string(1, '\x07') + piece("b0"));
  put("camera_motion", "model9", std::string(1, '\x09') + piece("POST /x HTTP/1.1\r\n\r\nMessage=motion"));
  put("camera_motion", "model20", std::string(1, '\x14') + piece("mv=1"));
}

// Replies of GStreamer's RTSP server (the tests' camera), as captured.
const char kGstDescribe[] =
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:18555/cam/\r\nServer: GStreamer RTSP server\r\n"
    "Date: Wed, 16 Dec 2026 01:39:01 GMT\r\nContent-Length: 525\r\n\r\n"
    "v=0\r\no=- 15649962757867374081 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\nt=0 0\r\na=tool:GStreamer\r\na=type:broadcast\r\na=control:*\r\na=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:2097\r\na=rtpmap:96 H264/90000\r\na=framerate:10\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwCkeLF1,aM48gA==;"
    "profile-level-id=42c015;level-asymmetry-allowed=1\r\n"
    "a=control:stream=0\r\na=ts-refclk:local\r\na=mediaclk:sender\r\n"
    "a=ssrc:3324359842 cname:user3324731341@host-b3dac536\r\n";

void rtsp_seeds() {
  const std::string setup_udp =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=41000-41001;"
      "server_port=57734-57735;ssrc=C625B4A2;mode=\"PLAY\"\r\nServer: GStreamer RTSP server\r\n"
      "Session: UmcQ9E1mo-fUBZxB\r\nDate: Wed, 16 Dec 2026 01:39:01 GMT\r\n\r\n";
  const std::string setup_tcp =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=363661DC;mode=\"PLAY\"\r\n"
      "Server: GStreamer RTSP server\r\nSession: QCQ02cjEB5d6HROi;timeout=60\r\n"
      "Date: Wed, 16 Dec 2026 01:39:02 GMT\r\n\r\n";
  const std::string unauthorized =
      "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n"
      "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"847adc271af9f601\"\r\n"
      "Server: GStreamer RTSP server\r\nDate: Wed, 16 Dec 2026 01:32:17 GMT\r\n\r\n";
  const std::string options =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, ANNOUNCE, GET_PARAMETER, PAUSE, PLAY, RECORD, "
      "SETUP, SET_PARAMETER, TEARDOWN\r\nServer: GStreamer RTSP server\r\n\r\n";
  const std::string tunnel_get =
      "HTTP/1.0 200 OK\r\nServer: GStreamer RTSP Server\r\nConnection: close\r\nCache-Control: no-store\r\n"
      "Pragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
  // The first reply takes half the input's room, so a pair is cut there.
  auto first = [](const std::string& r) { return r + std::string(4096 - 1 - r.size(), '\0'); };
  // The first byte selects the request that the reply belongs to. It is given with an explicit
  // length in these calls, and the text follows without a length.
  put("rtsp_reply", "options", std::string("\x01", 1) + options);
  put("rtsp_reply", "describe_401", std::string("\x02", 1) + unauthorized);
  put("rtsp_reply", "describe_sdp", std::string("\x02", 1) + kGstDescribe);
  // first() fills the reply with zeros to 4095 bytes, so with the selector byte the second pair
  // starts at 4096. The reply must not be longer than 4095, or the padding length would go below
  // zero and wrap.
  put("rtsp_reply", "setup_udp_then_audio", "\x03" + first(setup_udp) + "\x04" + setup_tcp);
  put("rtsp_reply", "describe_then_setup", "\x02" + first(kGstDescribe) + "\x03" + setup_tcp);
  put("rtsp_reply", "tunnel_get", std::string("\x05", 1) + tunnel_get);
  put("rtsp_sdp", "gstreamer_h264", kGstDescribe);
  put("rtsp_sdp", "mpeg4_config",
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
      "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000C48D8800F50A041E1463000001B2\r\n"
      "a=control:trackID=1\r\n");
  // The hexadecimal text ends in 000001, a start code prefix without the byte that tells its kind,
  // so a search that reads one byte further would leave the data.
  put("rtsp_sdp", "mpeg4_start_code_at_end", "config=0000010000000120008440FA282C2090A21F000001;x=1\r\n");
}

// The watchdog's request files as the recorder writes them, and the
// power-management program's signal file names.
void watchdog_seeds() {
  put("watchdog_request", "reboot", "1800000045");
  put("watchdog_request", "now", "0");
  put("watchdog_request", "rerun", "1800000000,/usr/bin/app -x");
  put("mobile_name", "shutdown", "Shutdown_180");
  put("mobile_name", "zero", "Shutdown_0");
  put("mobile_name", "other", "lost+found");
}

// A talk client's stream: pace, the receive sizes (two bytes each), the bytes.
void twoway_seeds() {
  // The pattern repeats after 251 bytes, a prime, so blocks whose sizes are powers of two don't
  // look alike, and a lost or doubled block shows in the data.
  auto stream = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 251);
    return s;
  };
  put("twoway_recv", "five_thousand", std::string{3, 0} + stream(5000));
  // The second byte, 6, is the room taken by the receive sizes, three of two bytes each; the other
  // seeds have 0 and no sizes. One of the three receives is empty.
  put("twoway_recv", "pieces", std::string{1, 6} + u16le(1000) + u16le(24) + u16le(0) + stream(9000));
  put("twoway_recv", "short", std::string{9, 0} + stream(904));
}

// Replies of the camera web interfaces the driver and settings tests serve.
void camera_seeds() {
  put("camera_probe", "axis_v3", std::string("\0", 1) + "root.Properties.API.HTTP.Version=3\n");
  put("camera_probe", "axis_v2", std::string("\0", 1) + "root.Properties.API.HTTP.Version=2\n");
  put("camera_probe", "quelor_page", "\x01HTTP/1.0 200 OK\r\n\r\n<title>QUELOR IP Camera</title>");
  put("camera_probe", "quelor_brand", "\x02root.Brand.Brand=AMTK\nroot.Brand.ProdNbr=AM-3511\n");
  const std::string axis =
      "root.Brand.ProdShortName=AXIS 211\nroot.Image.I0.Appearance.Resolution=640x480\n"
      "root.Properties.Image.Resolution=320x240,640x480\nroot.Image.I0.Stream.FPS=25\n";
  // The key is passed with its closing zero, 30 characters and 1, because that zero is what
  // separates it from the reply. The same holds for the other two seeds of this target.
  put("camera_params", "axis_resolution", "\x01" + std::string("Image.I0.Appearance.Resolution\0", 31) + axis);
  put("camera_params", "kj_short_option",
      "\x02" + std::string("Image.I0.Appearance.Resolution\0", 31) +
          "Image.I0.Appearance.Resolution=CIF\r\nProperties.Image.Resolution=,CIF,1280x720\r\n");
  put("camera_params", "quelor_name", "\x02" + std::string("General.Brand.ProdNbr\0", 22) +
                                          "General.Brand.ProdNbr=Q1\nImage.I0.MJPEG.FPS=12\n");
}

// JPEG pictures from libjpeg's cjpeg: plain, the SPI encoders' form with
// fill before SOS and each restart marker, and one tall enough to halve.
std::string cjpeg(int w, int h, bool restarts, const std::string& extra = "") {
  // Needs the cjpeg program in the search path. The two work files have fixed names and are
  // overwritten by each call, so the picture is read back before the function returns.
  const std::string dir = FUZZ_Root();
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  // A pattern that changes from byte to byte and from row to row, so the picture doesn't shrink to
  // a few flat blocks and has real scan data.
  for (int i = 0; i < w * h * 3; ++i) ppm += static_cast<char>((i * 7 + i / (w * 3) * 13) & 0xFF);
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before the program below reads it.
  std::ofstream(dir + "/seed.ppm", std::ios::binary) << ppm;
  // "-restart 1" puts a restart marker after each row of blocks. extra is placed directly in front
  // of the next option and therefore has to end in a space.
  const std::string cmd = std::string("cjpeg ") + (restarts ? "-restart 1 " : "") + extra + "-outfile " + dir + "/seed.jpg " +
                          dir + "/seed.ppm";
  if (std::system(cmd.c_str()) != 0) {
    fprintf(stderr, "cjpeg failed\n");
    exit(1);
  }
  std::ifstream f(dir + "/seed.jpg", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void jpeg_seeds() {
  const std::string plain = cjpeg(64, 48, true);
  // Starts behind the two-byte start-of-image marker and hops from segment to segment: two bytes
  // of marker plus the length, which counts itself. An FF E0 segment with length 16 moves from 2
  // to 20. The loop ends with sos on the 0xFF of the start-of-scan marker.
  size_t sos = 2;
  while (sos + 4 <= plain.size() && static_cast<uint8_t>(plain[sos + 1]) != 0xDA)
    sos += 2 + (static_cast<uint8_t>(plain[sos + 2]) << 8 | static_cast<uint8_t>(plain[sos + 3]));
  // Adds between one and four fill bytes until the size is 2 more than a multiple of four. The
  // marker that follows then takes places 2 and 3, and what comes after it starts on a multiple of
  // four. From a size of 619 it adds three, up to 622.
  auto fill = [](std::string& out) {
    do out += '\xFF';
    while (out.size() % 4 != 2);
  };
  std::string spi = plain.substr(0, sos) + '\xFF';
  fill(spi);
  for (size_t i = sos; i < plain.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(plain[i]), n = i + 1 < plain.size() ? static_cast<uint8_t>(plain[i + 1]) : 0;
    // Within scan data a 0xFF that belongs to a picture is followed by 00, so FF with D0 to D7 can
    // only be a restart marker. i > sos leaves out the start-of-scan marker, which was padded
    // before the loop. The last byte has no successor and gets 0 for it.
    if (i > sos && b == 0xFF && n >= 0xD0 && n <= 0xD7) fill(spi);
    spi += plain[i];
  }
  put("remote_burn_fields", "three_lines", std::string("\x05\x78\x02") + "Idx1=4\nIdx2=0\nIdx3=2\n");
  put("remote_burn_fields", "bad_second", std::string("\x05\x78\xfe") + "Idx1=1\nIdx3=2\nIdx2=7");
  put("disk_request_key", "internal_format", std::string("\x00") + "INTERNALHDD[1]=3&THREAD_ID=abc");
  put("disk_request_key", "external_bare", std::string("\x01") + "EXTERNALHDD=2");
  put("jpeg_fix", "plain", plain);
  put("jpeg_fix", "spi", spi);
  // 480 rows on a width of just 16, which is enough height for the halving and keeps the file
  // small.
  put("jpeg_fix", "tall", cjpeg(16, 480, false));
  // Frames the RTSP server sends: 4:2:0, 4:2:2, with restart intervals.
  put("rtsp_jpeg_walk", "sample_2x2", cjpeg(64, 48, false, "-sample 2x2 "));
  put("rtsp_jpeg_walk", "sample_2x1", cjpeg(64, 48, false, "-sample 2x1 "));
  put("rtsp_jpeg_walk", "restart_2x2", cjpeg(64, 48, true, "-sample 2x2 "));
  put("rtsp_jpeg_walk", "spi_fill", spi);
}

// Replies shaped like the vendor fixtures of the ipcam tests.
void camera_vendor_seeds() {
  // Selector byte, key, a zero byte, then the reply. The zero ends the key, so a key can't contain
  // one itself, while the reply runs to the end of the input and may be empty, as in the last
  // seed.
  auto seed = [](const char* name, char sel, const std::string& key, const std::string& reply) {
    put("camera_vendor", name, std::string(1, sel) + key + std::string(1, '\0') + reply);
  };
  seed("vivotek_resolution", 2, "video_resolution",
       "<select name=\"video_resolution\"><option>176x144</option><option>352x240</option></select>");
  seed("vivotek_quant", 2, "video_quant",
       "<select name=\"video_quant\"><option value=1 >1<option value=2 >2</select>video_quant = 2\n");
  seed("toshiba_maxframe", 3, "videoin_c0_s0_mjpeg_maxframe",
       "<select name=\"videoin_c0_s0_mjpeg_maxframe\"><option value=\"0\">customize</option>"
       "<option value=\"1\">1fps</option></select>videoin_c0_s0_mjpeg_maxframe='1'");
  seed("sanyo_page", 0, "resol",
       "<select name=resol><OPTION VALUE=\"0\">1280 x 720<OPTION VALUE=\"1\" selected>640 x 360'</SELECT>");
  seed("acti_info", 0, "VIDEO_FPS_CAP = ",
       "Production ID = ACD-2100\nVIDEO_FPS_CAP = 30,15,5-x\nVIDEO_RESOLUTION_CURRENT = '352x240'\n");
  seed("m3864_login", 4, "ID=[", "User=admin ID=[Ab12cD34] Level=[1]");
  seed("sanyo_login", 0, "NOBSESS=", "HTTP/1.0 200 OK\r\nSet-Cookie: NOBSESS=s3ss10n; path=/\r\n\r\n");
  seed("icantek_frame", 0, "ff010010001e2f", "");
}

// Requests as ffprobe and ffmpeg send them to the recorder's RTSP server, and
// their Authorization headers.
void rtsp_server_seeds() {
  const std::string ua = "User-Agent: Lavf59.27.100\r\n";
  const std::string auth = "Authorization: Digest username=\"user\", realm=\"LJHP_54326Z61AAHI\", nonce=\"NONCE\", ";
  const std::string options = "OPTIONS rtsp://127.0.0.1:554/video.ch1 RTSP/1.0\r\nCSeq: 1\r\n" + ua + "\r\n";
  const std::string describe =
      "DESCRIBE rtsp://127.0.0.1:554/video.ch1 RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n" + ua + "\r\n";
  const std::string login = "DESCRIBE rtsp://127.0.0.1:554/video.ch1 RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 3\r\n" +
                            ua + auth +
                            "uri=\"rtsp://127.0.0.1:554/video.ch1\", response=\"dc090d92cc4a0c6b8897fcd56ac359a0\"\r\n\r\n";
  const std::string setup = "SETUP rtsp://127.0.0.1/video.ch1/VideotrackID=0 RTSP/1.0\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nCSeq: 4\r\n" + ua + "\r\n";
  const std::string play = "PLAY rtsp://127.0.0.1/video.ch1/ RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 5\r\n" + ua +
                           "Session: 0123456789abcdef0123456789abcdef\r\n\r\n";
  const std::string teardown = "TEARDOWN rtsp://127.0.0.1/video.ch1/ RTSP/1.0\r\nCSeq: 6\r\n" + ua +
                               "Session: 0123456789abcdef0123456789abcdef\r\n\r\n";
  // Each request gets a 16-bit length, so the target can hand them over one by one on the same
  // connection. Order counts: the session below asks, is turned away, logs in, sets up, plays and
  // tears down.
  auto pieces = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& r : v) out += u16le(r.size()) + r;
    return out;
  };
  put("rtsp_server_request", "ffprobe_session", pieces({options, describe, login, setup, play, teardown}));
  put("rtsp_server_request", "udp_setup",
      pieces({options, "SETUP rtsp://127.0.0.1/video.ch1/VideotrackID=0 RTSP/1.0\r\n"
                       "Transport: RTP/AVP;unicast;client_port=5000-5001\r\nCSeq: 2\r\n\r\n"}));
  // The second path begins with the name of a valid one, ch3 and then ch30, and the first has a
  // query behind it, so the channel number has to be read to its end and no further.
  put("rtsp_server_request", "query_path",
      pieces({"OPTIONS rtsp://127.0.0.1/video.ch3?x=1 RTSP/1.0\r\n\r\n", "PLAY rtsp://h/video.ch30 RTSP/1.0\r\n\r\n"}));
  // Between two requests stands a binary packet: "$", channel 1, the length 8 with the high byte
  // first, and eight bytes of control data, 12 in all. The server has to step over it by its
  // length to find the next request.
  put("rtsp_server_request", "interleaved_rtcp",
      pieces({options, std::string("$\x01\x00\x08\x81\xc9\x00\x01\x00\x00\x00\x01", 12), "GET_PARAMETER x RTSP/1.0\r\n\r\n"}));
  const std::string uri = "rtsp://127.0.0.1:554/video.ch1";
  // Cuts the bare credentials out of the header: "Authorization: " has 15 characters and the
  // closing comma and space 2, so size - 17 characters remain.
  put("digest_auth", "rtsp_ffmpeg", u16le(uri.size()) + uri + auth.substr(15, auth.size() - 17) +
      ", uri=\"" + uri + "\", response=\"dc090d92cc4a0c6b8897fcd56ac359a0\"");
  // The address in the credentials ends in a slash that the requested one doesn't have, so the two
  // don't match character for character.
  put("digest_auth", "rtsp_live555", u16le(uri.size()) + uri +
      "Digest username=\"user\", realm=\"LJHP_54326Z61AAHI\", nonce=\"NONCE\", uri=\"" + uri +
      "/\", response=\"6629fae49393a05397450978507c4ef1\"");
}

int main(int argc, char** argv) {
  // One argument is required, because the generators create folders below it and replace files
  // there. Nothing has been written when this test fails.
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Set before all the generators, since put() reads it. FUZZ_Quiet() and FUZZ_Root() also come
  // first: the generators call product code, and the JPEG and system log ones work with files
  // under that root.
  g_out = argv[1];
  FUZZ_Quiet();
  FUZZ_Root();
  // The generators run in one process and share its state, such as the configuration block that
  // syslog_seeds() blanks, so a new one that relies on shared state has to set it up itself and
  // not count on its place in this list.
  dns_seeds();
  camera_vendor_seeds();
  rtsp_server_seeds();
  jpeg_seeds();
  watchdog_seeds();
  twoway_seeds();
  http_seeds();
  codec_seeds();
  smart_val_seeds();
  frame_header_seeds();
  store_seeds();
  playback_seeds();
  export_seeds();
  record_seeds();
  config_seeds();
  syslog_seeds();
  text_seeds();
  drive_seeds();
  avi_seeds();
  input_seeds();
  firmware_seeds();
  disk_prep_seeds();
  nas_seeds();
  ipcam_feed_seeds();
  kmsg_seeds();
  ipc_read_seeds();
  raid_seeds();
  jmb_events_seeds();
  ping_seeds();
  md5_seeds();
  key_script_seeds();
  gui_status_seeds();
  mbr_seeds();
  nfs_seeds();
  web_seeds();
  rs485_seeds();
  keyboard_seeds();
  gps_seeds();
  pos_seeds();
  pos_result_seeds();
  rtsp_config_seeds();
  discovery_seeds();
  upnp_seeds();
  rtsp_seeds();
  camera_seeds();
  ipcam_discovery_seeds();
  return 0;
}
