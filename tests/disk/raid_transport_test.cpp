// ctest-labels: sim
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "disk/jmb_consts.h"
#include "raid_fixture.h"
#include "sim/sim_disks.h"

namespace {

// The top byte is widened before the shift, since 0x80 or more shifted by 24 as an int would run
// into the sign bit. Reading byte by byte also works at any alignment.
uint32_t rt_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The MSB-first CRC computed bit by bit, bytes of each word from its last in memory to its first.
uint32_t bitwise_crc(const uint8_t* p, size_t words) {
  // A slow second way to the same checksum, sharing only the seed and polynomial with the
  // table-driven code it is compared with.
  uint32_t v = jmb::kCrcSeed;
  for (size_t w = 0; w < words; ++w)
    for (int b = 3; b >= 0; --b) {
      // A word stored as 44 33 22 11 is fed as 11, 22, 33, 44, that is, the little-endian value
      // 0x11223344 from its top byte down.
      v ^= static_cast<uint32_t>(p[4 * w + b]) << 24;
      for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ jmb::kCrcPolynomial : v << 1;
    }
  // The register is returned as it stands, with no final inversion.
  return v;
}

TEST(RaidTransport, MailboxLbaTable) {
  struct Case {
    const char* name;
    int kind;  // 0 MBR with a first start, 1 blank, 2 protective MBR + GPT, 3 'EQ' header, 4 GPT without its header
    // The start in the MBR entry for kind 0, or in the first GPT entry for kinds 2 and 4.
    uint32_t start;
    int want;
  } cases[] = {
      {"start 2048", 0, 2048, 62}, {"start 63", 0, 63, 62},  {"start 5", 0, 5, 39},  {"start 1", 0, 1, 62},
      {"blank", 1, 0, 39},         {"GPT start 34", 2, 34, 33}, {"GPT start 8", 2, 8, 39},
      {"EQ 02 00", 3, 0, 62},      {"GPT header missing", 4, 34, 39},
  };
  for (const Case& c : cases) {
    uint8_t s0[512] = {}, s1[512] = {}, s2[512] = {};
    if (c.kind == 0 || c.kind == 2 || c.kind == 4) {
      s0[510] = 0x55;
      s0[511] = 0xAA;
      s0[446 + 4] = c.kind == 0 ? 0x83 : 0xEE;
      // A protective MBR entry starts at sector 1 whatever the GPT says, so for kinds 2 and 4 the
      // start under test goes only into s2.
      uint32_t start = c.kind == 0 ? c.start : 1;
      memcpy(s0 + 446 + 8, &start, 4);
      // Kind 4 differs from kind 2 in this signature alone, and with the same start of 34 the
      // answer moves from 33 to 39.
      if (c.kind == 2) memcpy(s1, "EFI PART", 8);
      memcpy(s2 + 32, &c.start, 4);
    }
    // Copied by length because the header ends in a zero byte. This sector has no 55 AA mark, so
    // the header alone decides.
    if (c.kind == 3) memcpy(s0, "EQ\x02\x00", 4);
    EXPECT_EQ(JMB_PickMailboxLba(s0, s1, s2), c.want) << c.name;
  }
}

TEST(RaidTransport, SectorWriteSendsWrite10AndLandsWithoutController) {
  RaidRoot root;
  root.disk("sda", 2048);
  int fd = hal_open("/dev/sda", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(JMB_FindMailboxLba(fd), 62);
  uint8_t s[512];
  // A falling pattern, unlike the fixture's own filling of the sector, so the comparison can only
  // pass if the write reached the image.
  for (int i = 0; i < 512; ++i) s[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(JMB_WriteSector(fd, 62, s, sizeof(s)), 0);
  // The last command is the write: opcode 2a, then the sector number 62 as 00 00 00 3e.
  std::vector<std::string> cmds = SIM_DiskCommands("sda");
  // One block: the transfer length is bytes 7-8, big-endian.
  EXPECT_EQ(cmds.back(), "2a 00 00 00 00 3e 00 00 01 00");
  EXPECT_EQ(root.bytes("sda", 62 * 512, 512), std::string(reinterpret_cast<char*>(s), 512));
  uint8_t back[512] = {};
  EXPECT_EQ(JMB_ReadSector(fd, 62, back, sizeof(back)), 0);
  EXPECT_EQ(memcmp(back, s, 512), 0);
  // SG_IO failing: the same sector goes by the task file.
  s[0] ^= 0xFF;
  // The fault count of 2 matches the one write and one read that follow. Byte 0 was flipped first
  // so that the data of the earlier write cannot pass for the new one.
  ASSERT_EQ(SIM_RaidFault("sda", "sgfail", 2), 0);
  EXPECT_EQ(JMB_WriteSector(fd, 62, s, sizeof(s)), 0);
  EXPECT_EQ(root.bytes("sda", 62 * 512, 1)[0], static_cast<char>(s[0]));
  memset(back, 0, sizeof(back));
  EXPECT_EQ(JMB_ReadSector(fd, 62, back, sizeof(back)), 0);
  EXPECT_EQ(memcmp(back, s, 512), 0);
  hal_close(fd);
}

TEST(RaidTransport, ChecksumIsTheBitwiseCrc) {
  // The checksum is looked up in this table, so it has to be built first.
  JMB_BuildCrcTable();
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    uint8_t s[512];
    for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
    // 127 words are 508 bytes; the last 4 bytes of a sector are left out because they hold the
    // checksum itself.
    EXPECT_EQ(JMB_SectorChecksum(s, 127), bitwise_crc(s, 127));
  }
}

TEST(RaidTransport, WhiteningUndoesItselfAndSkipsShortBuffers) {
  std::mt19937 rng(11);
  uint8_t plain[512], white[512], back[512];
  for (uint8_t& b : plain) b = static_cast<uint8_t>(rng());
  JMB_WhitenSector(plain, white, sizeof(plain));
  // A transform that changed nothing would also pass the round trip below, so this rules it out.
  EXPECT_NE(memcmp(plain, white, 512), 0);
  JMB_WhitenSector(white, back, sizeof(white));
  EXPECT_EQ(memcmp(plain, back, 512), 0);
  uint8_t small[3] = {1, 2, 3}, out[3] = {9, 9, 9};
  // Three bytes are less than one word, and the output buffer must keep its old contents.
  JMB_WhitenSector(small, out, 3);
  EXPECT_EQ(out[0], 9);
}

TEST(RaidTransport, WakeSectorsBalanceAndCarryTheirChecksum) {
  JMB_BuildCrcTable();
  for (int step = 0; step < 4; ++step) {
    uint8_t s[512];
    JMB_BuildWakeSector(s, step);
    // The checksum at byte 508 and the balance of the words must both hold in the same finished
    // sector, for each of the four steps.
    EXPECT_EQ(JMB_SumAlternateWords(s), 0u);
    EXPECT_EQ(rt_le32(s + 4), jmb::kWakeStep[step]);
    EXPECT_EQ(s[16], 16);
    EXPECT_EQ(s[256], 0);
    EXPECT_EQ(rt_le32(s + 508), bitwise_crc(s, 127));
  }
}

// The sector holds the signature at 0, the sequence number at 4, class and code at 9 and 10, 0xFF
// at 11, parameters from 12, data from 16 and the checksum at 508. Class and code decide how the
// request bytes after them are shared between parameters and data.
TEST(RaidTransport, RequestPlacementTable) {
  JMB_BuildCrcTable();
  uint8_t s[512];
  const uint8_t bare[2] = {1, 1};
  JMB_BuildCmdSector(s, 5, bare, 2);
  EXPECT_EQ(rt_le32(s), gJmbCmdSignature);
  EXPECT_EQ(rt_le32(s + 4), 5u);
  EXPECT_EQ(s[9], 1);
  EXPECT_EQ(s[10], 1);
  EXPECT_EQ(s[11], 0xFF);
  EXPECT_TRUE(std::all_of(s + 12, s + 508, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rt_le32(s + 508), JMB_SectorChecksum(s, 127));

  const uint8_t notify[2] = {1, 6};
  JMB_BuildCmdSector(s, 5, notify, 2);
  // This request has no bytes beyond class and code, so the 1 is put in by the builder.
  EXPECT_EQ(s[12], 1);
  EXPECT_TRUE(std::all_of(s + 13, s + 508, [](uint8_t b) { return b == 0; }));

  struct Case {
    uint8_t cls, code;
    int at12, at16;  // where request byte 2 lands in the parameters / data (-1: nowhere)
  } cases[] = {{1, 2, 12, -1}, {2, 2, 12, 16}, {2, 3, 12, -1}, {2, 4, 12, -1}, {3, 2, 12, 16}, {3, 6, 12, -1}, {2, 9, -1, 16}};
  for (const Case& c : cases) {
    uint8_t req[8] = {c.cls, c.code, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    JMB_BuildCmdSector(s, 1, req, sizeof(req));
    SCOPED_TRACE(std::to_string(c.cls) + "/" + std::to_string(c.code));
    EXPECT_EQ(s[12] == 0xA1, c.at12 >= 0);
    EXPECT_EQ(s[16] == 0xA1, c.at16 >= 0);
  }
  // For 2/3 the four bytes after the code fill the parameters at 12 to 15, and the data starts
  // with request byte 6.
  uint8_t req[8] = {2, 3, 1, 2, 3, 4, 0xB5, 0xB6};
  JMB_BuildCmdSector(s, 1, req, sizeof(req));
  EXPECT_EQ(s[15], 4);
  EXPECT_EQ(s[16], 0xB5);
  // For 2/4 only two bytes are parameters, so byte 14 stays 0 and request byte 4 is the first of
  // the data.
  uint8_t name[6] = {2, 4, 7, 8, 0xC1, 0xC2};
  JMB_BuildCmdSector(s, 1, name, sizeof(name));
  EXPECT_EQ(s[13], 8);
  EXPECT_EQ(s[14], 0);
  EXPECT_EQ(s[16], 0xC1);

  uint8_t conf[4] = {3, 4, 0x11, 0x22};
  for (bool all : {false, true}) {
    // For 3/4 the parameter comes from this global and not from the request, whose bytes all go to
    // the data. It is cleared after the loop so that later tests do not inherit it.
    gJmbDeleteAllFlag = all;
    JMB_BuildCmdSector(s, 1, conf, sizeof(conf));
    EXPECT_EQ(s[12], all ? 1 : 0);
    EXPECT_EQ(s[16], 0x11);
  }
  gJmbDeleteAllFlag = false;
  for (uint8_t op : {0xC7, 0xC6}) {
    uint8_t flash[6] = {4, 1, 0, 0, op, 0};
    JMB_BuildCmdSector(s, 1, flash, sizeof(flash));
    // The data starts with request byte 2, so op, at request byte 4, lands at 16 + 2.
    EXPECT_EQ(s[18], op);
    EXPECT_EQ(s[12], op == 0xC7 ? 1 : 0);
  }
}

struct ExchangeCase {
  const char* fault;
  int n;
  uint8_t cls, code;
  int want;
  size_t writes;  // sectors written at the mailbox by the exchange
};

TEST(RaidTransport, ExchangeTriesAndReplies) {
  AutoClock clock;  // the 100 ms between tries pass on the pinned clock
  // A fault that lasts uses up three tries and gives -1; a bad status once costs one extra write.
  // Command 3/4 succeeds after a single write even when the controller stays silent.
  const ExchangeCase cases[] = {
      {"none", 0, 1, 1, 0, 1},   {"stale", 5, 1, 1, -1, 3}, {"status", 1, 1, 1, 0, 2},
      {"silent", 5, 1, 1, -1, 3}, {"silent", 5, 3, 4, 0, 1},
  };
  for (const ExchangeCase& c : cases) {
    RaidRoot root;
    root.disk("sda", 2048);
    SIM_RaidAdd({"sda"}, 11);
    AwakeNode node("/dev/sda");
    ASSERT_GE(node.fd, 0);
    ASSERT_EQ(node.lba, 62u);
    if (strcmp(c.fault, "none") != 0) {
      // Set only after the node is awake, so that the wake sectors do not use up the fault count.
      ASSERT_EQ(SIM_RaidFault("sda", c.fault, c.n), 0);
    }
    // Taken after the wake writes, which went to the same mailbox sector and must not be counted.
    size_t before = SIM_RaidWrites("sda").size();
    uint8_t req[2] = {c.cls, c.code};
    uint8_t reply[500];
    uint32_t seq = gJmbSeq.load();
    EXPECT_EQ(JMB_MailboxCmd(node.fd, node.lba, seq, req, 2, reply, sizeof(reply)), c.want) << c.fault;
    EXPECT_EQ(SIM_RaidWrites("sda").size() - before, c.writes) << c.fault;
    // The sequence number moves by one for each command, however many tries it took.
    EXPECT_EQ(gJmbSeq.load(), seq + 1);
    if (c.want == 0 && c.cls == 1) {
      EXPECT_EQ(reply[494], 11) << c.fault;  // the controller's id
    }
  }
}

TEST(RaidTransport, NullOrEmptyRequestSendsNothing) {
  RaidRoot root;
  root.disk("sda", 2048);
  int fd = hal_open("/dev/sda", O_RDWR);
  uint8_t req[2] = {1, 1}, reply[500];
  // Returns 0, the same as a successful exchange, so only the empty write list below shows that
  // nothing was sent.
  EXPECT_EQ(JMB_MailboxCmd(fd, 62, 1, nullptr, 2, reply, sizeof(reply)), 0);
  EXPECT_EQ(JMB_MailboxCmd(fd, 62, 1, req, 0, reply, sizeof(reply)), 0);
  EXPECT_EQ(JMB_MailboxCmd(fd, 62, 1, req, 2, nullptr, 0), 0);
  EXPECT_TRUE(SIM_RaidWrites("sda").empty());
  hal_close(fd);
}

}  // namespace
