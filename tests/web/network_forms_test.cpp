// The network and picture settings forms through curl on a real server over
// a small menu tree: address checks and result lines, the pending table and
// its apply thread (sessions closed, items set, the network restart item
// run only for an address), the picture items by channel and period, and the
// read-out with options the brand hides.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/menu_options.h"
#include "ui/optcfg_http.h"
#include "web/rmt_forms.h"
#include "web/rmt_handler.h"
#include "web/rmt_network_forms.h"
#include "web_session_fixture.h"

namespace network_forms_test {

using namespace webtest;

// Raised on the apply thread and polled by the test thread, hence atomic.
std::atomic<int> g_restarts{0};
// Hooked on the Network Restart item in SetUp. Events other than kOptEvApply pass uncounted, so
// the count is how often the item was applied.
int32_t CountRestart(int, int event, StateDesc*, OptDesc*, int, int, int) {
  if (event == kOptEvApply) ++g_restarts;
  return 0;
}

// One row per menu item: count is how many values its vector uses, max the upper limit given to
// the record.
struct Item {
  const char* name;
  uint32_t argtype;
  int count;
  int max;
};
// Row i becomes recs[i + 1], since slot 0 is the root. No count may exceed 96, the width of
// Tree::vecs.
const Item kItems[] = {
    {"Trigger Port", ARGTYPE_INT, 1, 65535}, {"IP", ARGTYPE_INT, 4, 255},      {"Netmask", ARGTYPE_INT, 4, 255},
    {"Gateway", ARGTYPE_INT, 4, 255},        {"DNS", ARGTYPE_INT, 4, 255},     {"DHCP", ARGTYPE_YESNO, 1, 1},
    {"Network Restart", ARGTYPE_INT, 1, 1},  {"Preset Config", ARGTYPE_INT, 1, 9},
    {"Record Resolution", ARGTYPE_STR, 1, 2}, {"Normal PPS", ARGTYPE_INT, 96, 9},
    {"Event Max PPS", ARGTYPE_INT, 96, 9},   {"Normal Qlty", ARGTYPE_INT, 96, 9}, {"Event Qlty", ARGTYPE_INT, 96, 9},
};
constexpr int kN = sizeof(kItems) / sizeof(kItems[0]);

// The root and one value record per item, every one right under the root.
struct Tree {
  // The records point into labels and vecs of the same Tree, so the three must live and die
  // together.
  OptDesc recs[kN + 1];
  const char* labels[kN + 1][kOptNameLanguages];
  int32_t vecs[kN + 1][96];
};
// Options lie back to back, each padded to one width and followed by a NUL: "No " and "Yes" are 3
// wide, "Full", "Half" and " CIF" are 4. An unpadded "No" would shift the start of "Yes".
char g_yes_no[] = "No \0Yes";
char g_res[] = "Full\0Half\0 CIF";

class network_forms : public SessionServer {
 protected:
  // Builds the menu tree and puts it into the global OptArray before the server starts, so the
  // first request already finds the items. The login comes last because it goes through that
  // server.
  void SetUp() override {
    SessionServer::SetUp();
    // The apply thread's waits are real seconds here.
    CLK_FakeDisable();
    // The counter outlives a test, and the tests compare it with exact values.
    g_restarts = 0;
    tree_ = new Tree{};
    std::vector<OptDesc*> kids;
    for (int i = 0; i <= kN; ++i) {
      OptDesc& o = tree_->recs[i];
      o.id = i == 0 ? 0 : 500 + i;
      o.reserved = -1;
      tree_->labels[i][0] = i == 0 ? "Live (Root)" : kItems[i - 1].name;
      o.label = tree_->labels[i];
      memset(o.palette, 0xFF, sizeof o.palette);
      // The root has no row in kItems; going on would read kItems[-1].
      if (i == 0) {
        o.kind = kOptSubmenu;
        continue;
      }
      const Item& it = kItems[i - 1];
      o.kind = kOptValue;
      o.v.argtype = it.argtype;
      o.v.count = it.count;
      o.v.arg_max = it.max;
      o.v.delta = 1;
      o.v.arg_vec = tree_->vecs[i];
      o.v.width = 4;
      if (it.argtype == ARGTYPE_YESNO) o.v.optlist = g_yes_no, o.v.width = 3;
      if (it.argtype == ARGTYPE_STR) o.v.optlist = g_res;
      // The items with four values are addresses; the dot joins their parts in the read-out, as in
      // 192.168.1.10.
      if (it.count == 4) strcpy(o.v.sep, ".");
      kids.push_back(&o);
    }
    Rec("Network Restart")->callback = CountRestart;
    OptLinkChildren(&tree_->recs[0], kids.data(), kids.size());
    // OptArray is shared by the whole process. Its pointers are kept for TearDown, and the slots
    // are emptied so that no record of an earlier tree stays beside this one.
    saved_.assign(std::begin(OptArray), std::end(OptArray));
    for (OptDesc*& slot : OptArray) slot = nullptr;
    InitOptArray(&tree_->recs[0]);
    const int32_t ip[4] = {192, 168, 1, 10};
    for (int i = 0; i < 4; ++i) Rec("IP")->v.arg_vec[i] = ip[i];
    Rec("Trigger Port")->v.arg_vec[0] = 8000;

    port_ = Serve();
    for (const tRmtForm& f : kRmtForms)
      if (f.cond == kFormBrand4) maDefineEgiForm(f.url, f.handler);
    id_ = Session();
  }
  // OptArray gets its old pointers back before the tree is deleted, so no slot is left pointing at
  // freed records.
  void TearDown() override {
    SessionServer::TearDown();
    std::copy(saved_.begin(), saved_.end(), std::begin(OptArray));
    delete tree_;
  }
  // An unknown name gives null, which the callers dereference, so a name must be spelled exactly
  // as in kItems.
  OptDesc* Rec(const char* name) {
    for (int i = 1; i <= kN; ++i)
      if (!strcmp(kItems[i - 1].name, name)) return &tree_->recs[i];
    return nullptr;
  }
  // Each call logs in anew. Tests call it again after an applied change, because that has ended
  // the earlier sessions.
  std::string Session() { return Between(Login("admin", "PW").body, "ID=[", "]"); }
  std::string Page(const std::string& form, const std::string& query, const std::string& id) {
    return Curl(form + "?" + query + "&THREAD_ID=" + id).body;
  }
  bool Live(const std::string& id) { return Slot(id) != kRmtNoSlot; }
  // Reads the record itself, so it shows what was applied and not what a page reports.
  std::string Ip() {
    const int32_t* v = Rec("IP")->v.arg_vec;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
  }

  Tree* tree_ = nullptr;
  std::vector<OptDesc*> saved_;
  std::string id_;
};

const std::string kBare = "<HTML><BODY>";
const std::string kEnd = "</BODY></HTML>\r\n\r\n";

// The accepted address stands last in the table: taking one ends the sessions, and id_ would no
// longer serve a case after it.
TEST_F(network_forms, AddressChecksAndResultLines) {
  const std::string value_error = "<p>The ip Value error</p>\r\n";
  struct {
    const char* form;
    const char* query;
    std::string answer;
  } cases[] = {
      {"/ipaddress.set", "ip=192.168.1.300", value_error},
      {"/ipaddress.set", "sm=255.255.255.0", "<p>The sm is not exist</p>\r\n"},
      {"/ipaddress.set", "ip=10.1.2", value_error},
      {"/ipaddress.set", "ip=", value_error},
      {"/ipaddress.set", "ip=10.1.2.3x", value_error},
      {"/ipaddress.set", "ip=10..2.3", value_error},
      {"/subnet.set", "sm=255.255.255.0.7", "<p>Success</p>\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Page(c.form, c.query, id_), kBare + c.answer + kEnd) << c.form << "?" << c.query;
  // The page answers before the change is applied, so the netmask may be read only once the
  // restart item has run.
  ASSERT_TRUE(WaitUntil([&] { return g_restarts.load() == 1; }, 20000));
  EXPECT_EQ(Rec("Netmask")->v.arg_vec[3], 0) << "a fifth part is ignored";
  EXPECT_EQ(Rec("Netmask")->v.arg_vec[0], 255);

  int32_t a[4];
  EXPECT_EQ(RMT_ParseNetAddr("1.2.3.4.5", a), 0);
  EXPECT_EQ(a[3], 4);
  // A trailing dot is refused although a fifth part is not: "1.2.3.4.5" passes, "1.2.3.4." fails.
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "-1.2.3.4", "1.2.3.4.", ".1.2.3.4", "1 2.3.4"})
    EXPECT_EQ(RMT_ParseNetAddr(bad, a), -1) << bad;
}

TEST_F(network_forms, PendingTableAndItsThread) {
  // ip twice: the first is taken and ends the sessions at once.
  const std::string other = Between(Login("guest", "GPW").body, "ID=[", "]");
  // Without this, a failed guest login would make the later check for a closed session pass.
  ASSERT_TRUE(Live(other));
  EXPECT_EQ(Page("/network.set", "ip=10.0.0.5&ip=10.0.0.6", id_),
            kBare + "<p>Success</p>\r\n<p>The ip is not exist</p>\r\n" + kEnd);
  EXPECT_FALSE(Live(other)) << "closed while the request ran";
  ASSERT_TRUE(WaitUntil([&] { return g_restarts.load() == 1; }, 20000));
  EXPECT_EQ(Ip(), "10.0.0.5");

  // The port alone: no line, applied later, no restart.
  id_ = Session();
  EXPECT_EQ(Page("/httpport.set", "port=8081", id_), kBare + kEnd);
  // Has to come right after the answer, before the apply thread gets to the item.
  EXPECT_EQ(Rec("Trigger Port")->v.arg_vec[0], 8000) << "nothing applied by the request";
  ASSERT_TRUE(WaitUntil([&] { return Rec("Trigger Port")->v.arg_vec[0] == 8081; }, 20000));
  EXPECT_FALSE(Live(id_)) << "the thread ends the sessions before it applies";
  // Still the one restart from the first address; the port added none.
  EXPECT_EQ(g_restarts.load(), 1);

  // The port first: the address does not end the sessions in the request.
  id_ = Session();
  EXPECT_EQ(Page("/network.set", "port=8082&ip=10.0.0.7", id_), kBare + "<p>Success</p>\r\n" + kEnd);
  EXPECT_TRUE(Live(id_));
  ASSERT_TRUE(WaitUntil([&] { return g_restarts.load() == 2; }, 20000));
  EXPECT_FALSE(Live(id_));
  EXPECT_EQ(Ip(), "10.0.0.7");
  EXPECT_EQ(Rec("Trigger Port")->v.arg_vec[0], 8082);
}

TEST_F(network_forms, PictureItemsAndReadOut) {
  const std::string ch_error = "<p>The ch Value error</p>\r\n";
  // A bad or absent ch ends the form with a single line. A bad item value does not: norwd=12 is
  // over the limit of 9, yet bogus after it still gets its own line.
  struct {
    const char* form;
    const char* query;
    std::string answer;
  } cases[] = {
      {"/videofps.set", "ch=0&norday=2", ch_error},
      {"/videofps.set", "ch=5&norday=2", ch_error},
      {"/videoquality.set", "norday=2", ch_error},
      {"/videoquality.set", "ch=&norday=2", ch_error},
      {"/videoquality.set", "ch=2&evtnight=3", "<p>ch2evtnight=[3] Success</p>\r\n"},
      {"/videofps.set", "ch=1&norwd=12&bogus=1", "<p>The ch1norwd Value error</p>\r\n<p>The bogus is not exist</p>\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Page(c.form, c.query, id_), kBare + c.answer + kEnd) << c.form << "?" << c.query;
  // Channel 2's night value lands in element 4. The same element of the PPS item stays 0, so the
  // quality form wrote to its own item alone.
  EXPECT_EQ(Rec("Event Qlty")->v.arg_vec[4], 3);
  EXPECT_EQ(Rec("Event Max PPS")->v.arg_vec[4], 0);

  // The brand hides "Half": the list skips it, the value stays the stored index.
  OptDesc* res = Rec("Record Resolution");
  // Bit 1 stands for option 1, "Half". Every mask word is set, so it does not matter which one the
  // running brand looks at.
  for (uint32_t& m : res->brand_optmask) m = 0x2;
  res->v.arg_vec[0] = 2;
  const std::string page = Curl("/video.nfo").body;
  EXPECT_NE(page.find("<tr><td>Record Resolution</td><td>2</td><td>Full,CIF</td></tr>\r\n"), std::string::npos) << page;
  // The 3 was stored by the evtnight request above. An item without an option list shows (null) in
  // the last column.
  EXPECT_NE(page.find("<tr><td>2</td><td>Event Qlty-Night</td><td>3</td><td>(null)</td></tr>\r\n"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</table></BODY></HTML>\r\n\r\n"));

  const std::string net = Page("/network.get", "", id_);
  EXPECT_NE(net.find("<tr><td>IP</td><td>192.168.1.10</td><td>(null)</td></tr>\r\n"), std::string::npos) << net;
  EXPECT_NE(net.find("<tr><td>DHCP</td><td>0</td><td>No ,Yes</td></tr>\r\n"), std::string::npos) << net;
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  auto* privs = reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs);
  // Asks for a level the guest lacks. The query carries both ch and ip, so the 403 comes from the
  // missing right and not from an absent parameter.
  privs[5].level = 5;
  for (const char* form : {"/network.get", "/network.set", "/videofps.set"})
    EXPECT_EQ(Curl(std::string(form) + "?ch=1&ip=1.2.3.4&THREAD_ID=" + guest).code, 403) << form;
}

}  // namespace network_forms_test
