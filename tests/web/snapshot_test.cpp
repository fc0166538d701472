// Single JPEG pictures through the reader on a real server: the snapshot's
// temporary session behind Digest, and the HTML viewer's one picture per
// request, both with the SPI encoder's fill taken out (model 96).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/ring_slot.h"
#include "jpeg_samples.h"
#include "store/frame_header.h"
#include "web/rmt_stream.h"
#include "web/rmt_video.h"
#include "web_session_fixture.h"

namespace {

using namespace webtest;

class snapshot : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    port_ = Serve();
    // A unit whose encoders add SPI fill, with a second stream.
    sd_->model_id = 96;
    sd_->dual_stream = 1;
    maDefineEgiForm("/snapshot.get", getSnapshot);
    plain_ = jpegsample::Cjpeg(dir_, 352, 288, true);
    spi_ = jpegsample::SpiStyle(plain_);
    // A reader without frames answers after 4 s of the clock: only when told.
    CLK_FakeAutoAdvance(false);
  }
  void TearDown() override {
    CLK_FakeAutoAdvance(true);
    CLK_FakeAdvance(10'000'000'000LL);
    SessionServer::TearDown();
  }
  // A live JPEG frame of channel ch behind its 32-byte stream header.
  void OfferJpeg(int ch, uint32_t seq) {
    HX320Hdr& h = ring_[next_++ % ring_.size()];
    h = HX320Hdr{};
    std::string& p = payloads_.emplace_back(32, '\0');
    p[3] = '\xD0';
    p += spi_;
    h.sn = seq;
    h.vsz = static_cast<uint32_t>(p.size());
    SLOT_SetSema(&h, kSemaRecord);
    uint8_t hdr[32] = {};
    wr_be32(hdr, 0, kHdr0Magic);
    wr_be32(hdr, 4, static_cast<uint32_t>(p.size()));
    wr_be32(hdr, 12, 1u << kHdr12FrameTypeShift | static_cast<uint32_t>(ch) << kHdr12ChannelShift);
    wr_be32(hdr, 20, seq);
    hdr[15] = DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(hdr));
    RMT_AddFrame(hdr, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()), 0, &h, 0xFFFF, 1);
  }
  // The slot of the snapshot's temporary session, or -1.
  int TempSlot() {
    for (int i = 0; i < gRMT.slot_count; ++i)
      if (gRMT.state[i].bUsed && gRMT.state[i].privilege == 50 && gRMT.state[i].bStreaming) return i;
    return -1;
  }

  testutil::TempDir dir_;
  std::string plain_, spi_;
  std::vector<HX320Hdr> ring_ = std::vector<HX320Hdr>(16);
  std::deque<std::string> payloads_;
  size_t next_ = 0;
};

// A header of the last answer in a curl -D file.
std::string SnapHeader(const std::string& all, const std::string& name) {
  const size_t last = all.rfind("HTTP/");
  const std::string head = "\r\n" + all.substr(last == std::string::npos ? 0 : last);
  std::string low = head, key = "\r\n" + name + ": ";
  for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t at = low.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST_F(snapshot, DigestThenOneJpegThenTheSlotIsFree) {
  const std::vector<std::string> digest = {"--digest", "-u", "admin:PW"};
  EXPECT_EQ(Curl("/snapshot.get?channel=2").code, 401);
  EXPECT_EQ(Curl("/snapshot.get?channel=0", digest).body,
            "<HTML><TITLE>Invalid Channel</TITLE><BODY>\r\n<H2>Invalid channel is requested</H2>\r\n"
            "</BODY></HTML>\r\n\r\n");
  EXPECT_NE(Curl("/snapshot.get?channel=5", digest).body.find("Invalid Channel"), std::string::npos);
  sd_->dual_stream = 0;
  EXPECT_NE(Curl("/snapshot.get?channel=2", digest).body.find("Dual streaming is required for snapshot"),
            std::string::npos);
  sd_->dual_stream = 1;

  SessReply got;
  std::thread client([&] { got = Curl("/snapshot.get?channel=2&THREAD_ID=elsewhere", {"--digest", "-u", "admin:PW", "-D", dir_.path() + "/head"}); });
  ASSERT_TRUE(WaitUntil([&] { return TempSlot() >= 0; }));
  const int slot = TempSlot();
  EXPECT_EQ(gRMT.state[slot].liveChMask, 0x2u);
  EXPECT_STREQ(gRMT.state[slot].userName, "user");
  OfferJpeg(1, 1);
  client.join();
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body, plain_) << got.body.size();
  EXPECT_EQ(SnapHeader(testutil::ReadFile(dir_.path() + "/head"), "Content-Type"), "image/jpeg");
  EXPECT_TRUE(WaitUntil([&] { return !gRMT.state[slot].bUsed; }));
  EXPECT_EQ(gRMT.sessions, 0);
}

TEST_F(snapshot, HtmlViewerGetsOneJpegPerRequest) {
  const std::string key = Key();
  const std::string page = MLogin("admin", HmacMd5(key, "PW"), key).body;
  const std::string id = Between(page, "id=", "&all");
  ASSERT_EQ(id.size(), 64u) << page;
  const int slot = Slot(id);
  for (uint32_t seq = 1; seq <= 2; ++seq) {
    SessReply got;
    const std::string head = dir_.path() + "/head" + std::to_string(seq);
    std::thread client([&] { got = Curl("/video.vdo?THREAD_ID=" + id, {"-D", head}); });
    // The first picture is waited for; the second is queued before its request.
    if (seq == 1) {
      ASSERT_TRUE(WaitUntil([&] { return gRMT.state[slot].bStreaming != 0; }));
      OfferJpeg(0, seq);
    }
    client.join();
    EXPECT_EQ(got.code, 200) << seq;
    EXPECT_EQ(got.body, plain_) << seq;
    const std::string h = testutil::ReadFile(head);
    EXPECT_EQ(SnapHeader(h, "Content-Type"), "image/jpeg") << h;
    for (const char* name : {"Date", "Last-modified", "Expires"}) EXPECT_NE(SnapHeader(h, name), "") << name << h;
    const std::string etag = SnapHeader(h, "ETag");
    ASSERT_EQ(etag.size(), 18u) << h;
    EXPECT_EQ(etag.substr(9, 8), "0000000" + std::to_string(seq)) << etag;
    // The session and its streaming flag stay for the next request.
    EXPECT_TRUE(gRMT.state[slot].bStreaming);
    if (seq == 1) OfferJpeg(0, 2);
  }
}

}  // namespace
