// The DDNS, SMTP and UPnP groups: the submission's checks and rollback, the
// default name, the account's place in the record, the mail texts refused
// with control characters on every write, and UPnP's hold on the DDNS port.
#include <gtest/gtest.h>

#include <cstring>

#include "common/config_store.h"
#include "common/state/unit_facts.h"
#include "core/menu_ops.h"
#include "menu/menu_install.h"
#include "net_page_fixture.h"
#include "ui/optcfg_http.h"

namespace {

using nettest::S;

// Builds a record as the store holds it. The host field carries two texts: the name, cut to 15
// characters and a zero, and the account from kDdnsLoginAt on. The rest is zero, so a null account
// leaves that part empty.
tDdnsParms Record(const char* host, const char* account, uint16_t port) {
  tDdnsParms r{};
  snprintf(r.host, 16, "%s", host);
  if (account) snprintf(r.host + kDdnsLoginAt, sizeof r.host - kDdnsLoginAt, "%s", account);
  r.port = port;
  return r;
}

// Each test starts with DDNS switched on, its setup page current and a stored record of "old",
// "acct" and 8000, which is what a failed submission has to return to.
class ddns_page : public nettest::NetPage {
 protected:
  void SetUp() override {
    NetPage::SetUp();
    wr_be32(pCfg->raw, kCfgNet1, kNetTypeLan | kNet1Dhcp | kNet1Ddns);
    sd_->mon[0].cur_node = GetOptPtr(kOptDdnsSetup);
    S().record = Record("old", "acct", 8000);
  }
  // Presses the submit item from a known start. State and screen are reset each time, so a text
  // found by OnScreen afterwards comes from this submission and not from an earlier round.
  int32_t Submit() {
    sd_->mon[0].cur_state = &StateFunc_Menu;
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    return Apply(kOptDdnsSubmit, 1);
  }
};

TEST_F(ddns_page, HostNameIsCheckedBeforeSubmitting) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {{"", "Please specify host name first!"}, {"a.b", "Invalid hostname!!"},
                        {"a b", "Invalid hostname!!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText(kOptDdnsHost, c.name);
    EXPECT_EQ(Submit(), 99);
    EXPECT_TRUE(OnScreen(c.shown)) << Screen();
    // Neither the update nor a save may have happened: the name is judged before anything leaves
    // the page.
    EXPECT_EQ(S().ddns_updates, 0);
    EXPECT_TRUE(S().saves.empty());
  }
}

TEST_F(ddns_page, FailedUpdateRestoresNameAndPortAndTheRecord) {
  // A copy, because a submission may change S().record; it resets the second round and serves as
  // the expected rollback.
  const tDdnsParms old = S().record;
  for (int rc : {1, -1}) {
    SCOPED_TRACE(rc);
    S().record = old;
    S().saves.clear();
    // The scripted answer of the update: 1 gives the message for a name already taken, -1 the
    // general failure. Both must roll back the same way.
    S().ddns_rc = rc;
    SetText(kOptDdnsHost, "new-name");
    GetOptPtr(kOptDdnsPort)->v.arg_vec[0] = 9000;
    EXPECT_EQ(Submit(), 99);
    EXPECT_TRUE(OnScreen(rc == 1 ? "Host name already registered!" : "Fail to submit/update DDNS!")) << Screen();
    EXPECT_EQ(Text(kOptDdnsHost), "old");
    EXPECT_EQ(Value(kOptDdnsPort), 8000);
    // The new record is saved before the update is tried, and the old one is saved again after it
    // fails. The first eight bytes, 16 hex digits, identify the new name; the second save must
    // match the old record over all 56 bytes compared.
    ASSERT_EQ(S().saves.size(), 2u);
    EXPECT_EQ(testutil::Hex(&S().saves[0], 56).substr(0, 16), testutil::Hex("new-name", 8));
    EXPECT_EQ(testutil::Hex(&S().saves[1], 56), testutil::Hex(&old, 56));
  }
}

TEST_F(ddns_page, SubmittedNameShowsWithTheBrandsDomain) {
  SetText(kOptDdnsHost, "cam_1");
  GetOptPtr(kOptDdnsPort)->v.arg_vec[0] = 9000;
  EXPECT_EQ(Submit(), 99);
  EXPECT_TRUE(OnScreen("cam_1." + DDNS_ServiceDomain(0))) << Screen();
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDdnsPort), 9000);
  // The account was not typed in this test; it must be carried over from the stored record into
  // the one being sent.
  const tDdnsParms& sent = S().saves.at(0);
  EXPECT_EQ(std::string(sent.host), "cam_1");
  EXPECT_EQ(std::string(sent.host + kDdnsLoginAt), "acct");
  EXPECT_EQ(static_cast<int>(sent.port), 9000);
  EXPECT_EQ(sent.activate, 1);
}

TEST_F(ddns_page, DefaultNameIsTheBrandPrefixAndTheMacTail) {
  struct Case {
    uint32_t brand;
    const char* name;
  };
  // The tail is the last three bytes of the MAC as six lower-case hex digits.
  for (const Case& c : {Case{0, "VELQ_0a1b2c"}, Case{2, "PEXAR_0a1b2c"}, Case{14, "DVR_0a1b2c"}}) {
    sd_->brand_id = c.brand;
    char name[16] = {};
    GetDefaultDdnsName(sd_, name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
  sd_->brand_id = 0;
  S().saves.clear();
  // No name was typed: switching this item on must save and show the generated default by itself.
  EXPECT_EQ(Apply(kOptQoDdns, 1), 99);
  ASSERT_FALSE(S().saves.empty());
  EXPECT_STREQ(S().saves[0].host, "VELQ_0a1b2c");
  EXPECT_TRUE(OnScreen("VELQ_0a1b2c")) << Screen();
}

TEST_F(ddns_page, AccountLandsFromByte16AndLeavesThePort) {
  // With its closing zero this account takes 32 bytes from kDdnsLoginAt on. The port is checked
  // afterwards to show that the text does not run into it.
  const std::string account(31, 'k');
  SetText(kOptDdnsAccount, account);
  Apply(kOptDdnsAccount, GetOptPtr(kOptDdnsAccount)->v.arg_vec[0]);
  ASSERT_EQ(S().saves.size(), 1u);
  const tDdnsParms& r = S().saves[0];
  EXPECT_EQ(std::string(r.host, 3), "old");
  EXPECT_EQ(std::string(r.host + kDdnsLoginAt), account);
  EXPECT_EQ(static_cast<int>(r.port), 8000);
}

// The address, server and account go into SMTP command lines: no write path
// stores a control character in them, and a plain text still lands.
TEST_F(ddns_page, MailTextsWithControlCharactersAreRefusedOnEveryPath) {
  // The web path asks this hook whether a text is acceptable, so it is put in by hand here and
  // reset at the end of the test.
  UI_OptCfgPageOps()->ItemTextOk = MENU_ItemTextOk;
  sd_->mon[0].cur_node = nullptr;
  struct Item {
    int id;
    const char* label;
    size_t off, len;
  } items[] = {{kOptEmailAddress, "Email Address", kCfgMailTo, kCfgMailToLen},
               {kOptSmtpServer, "SMTP Server", kCfgSmtpServer, kCfgSmtpServerLen},
               {kOptSmtpAccount, "SMTP Account", kCfgSmtpAccount, kCfgSmtpAccountLen}};
  enum Path { kMenu, kWebByName, kImport };
  // The length is bounded by the field, so a text filling it without a closing zero is still read
  // correctly.
  const auto stored = [](const Item& it) {
    return std::string(reinterpret_cast<const char*>(pCfg->raw + it.off), strnlen(reinterpret_cast<const char*>(pCfg->raw + it.off), it.len));
  };
  // Each path writes text into the item's field; the web path's answer.
  const auto write = [&](Path path, const Item& it, const std::string& text) {
    if (path == kMenu) {
      SetText(it.id, text);
      Apply(it.id, GetOptPtr(it.id)->v.arg_vec[0]);
      return kOptCfgOk;
    }
    if (path == kWebByName) {
      OptCfgReq req{};
      // The web request finds its item by label instead of id, which is why the table carries
      // both.
      req.name = it.label;
      req.text = const_cast<char*>(text.c_str());
      req.rank = 99;
      return SetOptCfg4Http(&req);
    }
    // An import file is the whole running record with one field replaced, and file and record are
    // stamped with the same version. The text must fit in the field; the longest used here has 28
    // bytes.
    tDVRConfig file = *pCfg;
    wr_be32(file.raw, kCfgVersion, DVR_GetCfgVersion());
    memset(file.raw + it.off, 0, it.len);
    memcpy(file.raw + it.off, text.data(), text.size());
    testutil::WriteFile(root_.path() + "/tmp/import", std::string(reinterpret_cast<char*>(file.raw), kDVRConfigSize));
    wr_be32(pCfg->raw, kCfgVersion, DVR_GetCfgVersion());
    // A refused text does not fail the import: the load still answers 0 and the field simply keeps
    // its old value.
    EXPECT_EQ(LoadAllSpecifiedConfig("/tmp/import"), 0);
    return kOptCfgOk;
  };
  for (Path path : {kMenu, kWebByName, kImport}) {
    for (const Item& it : items) {
      SCOPED_TRACE(std::string(it.label) + " path " + std::to_string(path));
      memset(pCfg->raw + it.off, 0, it.len);
      memcpy(pCfg->raw + it.off, "old@mail.test", 13);
      Load(it.id);
      // The first text would end an SMTP line and begin a second command. The others cover a lone
      // newline, a tab, and 0x7f, which lies above the printable range instead of below it.
      for (const char* bad : {"a@b.test>\r\nRCPT TO:<c@d.test", "a@b.test\n", "a\tb", "a\x7f"}) {
        const int rc = write(path, it, bad);
        if (path == kWebByName) {
          EXPECT_EQ(rc, kOptCfgBadValue) << bad;
        }
        EXPECT_EQ(stored(it), "old@mail.test") << testutil::Hex(bad, strlen(bad));
        // On the menu path SetText has already put the refused text into the item, so the old text
        // must come back there as well as stay in the record.
        if (path != kImport) {
          EXPECT_EQ(Text(it.id), "old@mail.test");
        }
      }
      EXPECT_EQ(write(path, it, "new@mail.test"), kOptCfgOk);
      EXPECT_EQ(stored(it), "new@mail.test");
    }
  }
  UI_ResetOptCfgPageOps();
}

// The flag is the byte at 2880; files of earlier builds hold it as a
// big-endian word.
TEST_F(ddns_page, UpnpFlagReadsBothStoredForms) {
  struct Case {
    uint8_t stored[4];
    int shown;
  } cases[] = {{{0, 0, 0, 1}, 1}, {{1, 0, 0, 0}, 1}, {{0, 0, 0, 0}, 0}};
  for (const Case& c : cases) {
    memcpy(pCfg->raw + kCfgUpnp, c.stored, 4);
    Load(kOptUpnp);
    EXPECT_EQ(Value(kOptUpnp), c.shown) << int(c.stored[0]) << int(c.stored[3]);
  }
  memcpy(pCfg->raw + kCfgUpnp, "\0\0\0\1", 4);
  Apply(kOptUpnp, 0);
  // If only the first byte were cleared, the 1 left in the fourth would read as on again at the
  // next load.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgUpnp), 0u) << "off clears the old word too";
  Apply(kOptUpnp, 1);
  EXPECT_EQ(testutil::Hex(pCfg->raw + kCfgUpnp, 4), "01000000");
}

TEST_F(ddns_page, UpnpHoldsTheDdnsPortUnlessPppoe) {
  struct Case {
    uint32_t type;
    bool readonly;
  };
  // The port is locked while UPnP is on for a LAN, but not for PPPoE. The web port shows in both
  // cases, and switching UPnP off frees the port and disables the NAT item again.
  for (const Case& c : {Case{kNetTypeLan, true}, Case{kNetTypePppoe, false}}) {
    SCOPED_TRACE(c.type);
    wr_be32(pCfg->raw, kCfgNet1, c.type | kNet1Ddns);
    EXPECT_EQ(Apply(kOptUpnp, 1), 2);
    EXPECT_EQ(pCfg->raw[kCfgUpnp], 1);
    EXPECT_TRUE(Journal("run /usr/sbin/upnpd -f /upnpd.conf"));
    EXPECT_EQ(GetOptPtr(kOptDdnsPort)->readonly, c.readonly);
    EXPECT_FALSE(GetOptPtr(kOptUpnpNat)->disabled);
    Load(kOptDdnsPort);
    EXPECT_EQ(Value(kOptDdnsPort), 80) << "the web port shows";
    EXPECT_EQ(Apply(kOptUpnp, 0), 2);
    EXPECT_EQ(pCfg->raw[kCfgUpnp], 0);
    EXPECT_FALSE(GetOptPtr(kOptDdnsPort)->readonly);
    EXPECT_TRUE(GetOptPtr(kOptUpnpNat)->disabled);
  }
}

TEST_F(ddns_page, CoreReadsTheDdnsPortItem) {
  MENU_InstallOps();
  // The value is set in the item alone, so the core's answer of 8123 can only come from the menu
  // and not from the stored port.
  GetOptPtr(kOptDdnsPort)->v.arg_vec[0] = 8123;
  EXPECT_EQ(CORE_MenuOps()->ddns_port_menu_value(), 8123);
  EXPECT_EQ(NET_IfaceFileOps()->address_options, &MENU_NetAddressOptions);
}

}  // namespace
