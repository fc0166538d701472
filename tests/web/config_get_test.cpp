// The configuration read-out over a small tree: the HTML rows and the XML
// document byte for byte where the client parses them, what is never
// shown, the read-out language, the raw block, and the text helpers.
#include <gtest/gtest.h>

#include <thread>

#include "ui/menu_tree.h"

#include "config_fixture.h"
#include "common/config_store.h"

namespace {

using cfgfix::ConfigWeb;
using cfgfix::rec;

// Requests the configuration read-out from a running server and compares it with the exact text a
// client parses. A test first changes tree records, the configuration block or the state
// descriptor, then calls Serve, then asks for the HTML table or, with "?xml", the XML document.
// The read-out language is process-wide and survives a request, so the language tests set it back
// between steps. The raw block is checked against the saved file, and the text helpers at the end
// are called directly, without a server.
class config_get : public ConfigWeb {};

TEST_F(config_get, HtmlRowsAsTheClientReadsThem) {
  // Index 1 selects "Half"; the row shows the stored index, "1,", and not the option's text.
  rec(258)->v.arg_vec[0] = 1;
  // Distinct values make a dropped, repeated or misplaced one visible in the long row checked
  // below.
  for (int i = 0; i < 32; ++i) rec(162)->v.arg_vec[i] = i;
  // The schedule is a plain submenu in the tree; its values come from the block. A count of 2 with
  // positions 3 and 1 is read out as "3,1,".
  pCfg->raw[kCfgSeqOutputs[0].count] = 2;
  pCfg->raw[kCfgSeqOutputs[0].pos_lo] = 3;
  pCfg->raw[kCfgSeqOutputs[0].pos_lo + 1] = 1;
  sd_->total_ipcam = 1;
  Serve();
  const cfgfix::Reply r = Admin("/auth/config.get");
  ASSERT_EQ(r.code, 200);
  const std::string& b = r.body;
  // Items below a menu carry a "==" prefix, the menu's own row does not. The last three entries
  // stop after the type cell, so the remaining cells of those rows are left unchecked.
  for (const char* row : {
           "<tr><td>[System Setup]</td><td></td><td></td><td></td><td></td><td></td><td></td><td></td><td></td>"
           "<td></td><td>System Setup</td><td></td></tr>\r\n",
           "<tr><td>==[Record Resolution]</td><td>1,</td><td>Full,Half, CIF,</td><td>1</td><td>STR</td><td>[0]</td>"
           "<td>[2]</td><td>[1]</td><td>0</td><td>(null)</td><td>Record Resolution</td><td>Full,Half, CIF,</td></tr>\r\n",
           "<tr><td>==[ABR (KByte)]</td><td>0,</td><td>(null)</td><td>1</td><td>INT</td><td>[0]</td><td>[99]</td>"
           "<td>[1]</td><td>1</td><td>(null)</td><td>ABR (KByte)</td><td>(null)</td></tr>\r\n",
           "<tr><td>==[Main Monitor Schedule]</td><td>3,1,</td><td>(null)</td><td>1</td><td>DOIT</td><td>[0]</td>"
           "<td>[3]</td><td>[1]</td><td>1</td><td>(null)</td><td>Main Monitor Schedule</td><td>(null)</td></tr>\r\n",
           "<tr><td>[Device Search]</td><td>/auth/upnp.get</td><td></td><td>16</td><td>CALLBACK</td>",
           "<tr><td>[Data Protection]</td><td>/auth/dataprotection.get</td><td></td><td></td><td>CALLBACK</td>",
           "<tr><td>==[DLT(By Day) Menu]</td><td>0,</td><td>Sun,Mon,Tue,Wed,Thu,Fri,Sat,</td><td>7</td><td>LSTSEL</td>",
       })
    EXPECT_NE(b.find(row), std::string::npos) << row << "\n" << b;
  // 32 values: a blank after the 16th and after the 32nd.
  EXPECT_NE(b.find("<td>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31, </td>"),
            std::string::npos);
  // Copy Destination is shown on brands 14 and 15 only; the walk ends at "Search".
  EXPECT_EQ(b.find("Export Config"), std::string::npos);
  // The item sits under "Search", so its absence shows that the walk stops there and does not go
  // into it.
  EXPECT_EQ(b.find("After Search"), std::string::npos);
  // A read-out cut short in the middle would lack this ending.
  EXPECT_TRUE(b.ends_with("</table></BODY></HTML>\r\n\r\n"));
}

TEST_F(config_get, HiddenSecretAndUnitRules) {
  // A row names one text that must appear and one that must not. Reading rows as pairs gives the
  // rule: "[Upgrade]" is absent on brand 0 but present on brand 14, "[SMTP Server]" is present on
  // model 0 but absent on models 9 and 16, and "[IP Camera]" needs a camera count above 0.
  struct Case {
    int model, brand, ipcam;
    const char* present;
    // With brackets the search is tied to a label cell; without them, as in "SMTP Password", the
    // text may not appear in any column.
    const char* absent;
  } cases[] = {
      {0, 0, 0, "[Record Resolution]", "[IP Camera]"},
      {0, 0, 0, "[Alert IP]", "[Password]"},
      {0, 0, 0, "[ABR (KByte)]", "SMTP Password"},
      {0, 0, 0, "[Host Name]", "DDNS Password"},
      {0, 0, 2, "[IP Camera]", "[Copy Destination]"},
      {0, 14, 0, "[Export Config]</td><td>(null)</td><td>(null)</td><td>1</td><td>DOIT", "[IP Value]"},
      {0, 0, 0, "==[SMTP Server]", "[Upgrade]"},
      {0, 14, 0, "==[Upgrade]", "SMTP Password"},
      {16, 0, 0, "[Network Setup]", "[SMTP Server]"},
      {9, 0, 0, "[Network Setup]", "[SMTP Server]"},
      {16, 4, 0, "[Record Resolution]", "[Network Setup]"},
      {16, 14, 0, "==[Upgrade]", "[SMTP Server]"},
      {0, 4, 0, "[Network Setup]", "[Upgrade]"},
      {0, 0, 0, "[Record Resolution]", "[Time Zone]"},
      {0, 14, 0, "==[Time Zone]", "[Used Time]"},
      {0, 5, 0, "==[Used Time]", "[Upgrade]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    // Serve starts a new server per case, so the last one has to go first. Clearing created_ at
    // once keeps TearDown from destroying it a second time if the next Serve fails.
    if (created_) RMT_Destroy(), created_ = false;
    // Changed while no server is running, so that the next one starts with the case's values.
    sd_->model_id = static_cast<uint32_t>(c.model);
    sd_->brand_id = static_cast<uint32_t>(c.brand);
    sd_->total_ipcam = static_cast<int8_t>(c.ipcam);
    Serve();
    const std::string b = Admin("/auth/config.get").body;
    EXPECT_NE(b.find(c.present), std::string::npos) << b;
    EXPECT_EQ(b.find(c.absent), std::string::npos) << b;
  }
}

TEST_F(config_get, XmlIsWellFormedWithAnyTitle) {
  // Eight characters and the terminator. They include the five that XML has predefined entities
  // for.
  memcpy(rec(205)->v.optlist, "A&B<C>\"'", 9);
  rec(29)->v.arg_vec[0] = static_cast<int32_t>(0x12345678);
  Serve();
  const cfgfix::Reply r = Admin("/auth/config.get?xml");
  ASSERT_EQ(r.code, 200);
  testutil::WriteFile(root_.path() + "/out.xml", r.body);
  const testutil::RunResult lint = testutil::Run({"/usr/bin/xmllint", "--noout", root_.path() + "/out.xml"});
  EXPECT_EQ(lint.exit_code, 0) << lint.err << r.body;
  // The item holds four titles. The three empty ones still give their commas, hence the four in a
  // row.
  EXPECT_NE(r.body.find("    <Value>A&amp;B&lt;C&gt;&quot;&apos;,,,,</Value>\r\n"), std::string::npos) << r.body;
  // The blank and both brackets of "ABR (KByte)" each become an underscore, which gives two in a
  // row before "KByte".
  EXPECT_NE(r.body.find("<ABR__KByte_>\r\n"), std::string::npos);
  const std::string dst = cfgfix::Between(r.body, "<DST_Start>\r\n    <Value>", ",</Value>");
  // The item is read out with its fields swapped, not as stored. Parsing as 64 bits and then
  // casting gives the same 32 bits whether the number was printed signed or unsigned.
  EXPECT_EQ(static_cast<uint32_t>(atoll(dst.c_str())), RMT_SwapDstFields(0x12345678, 1));
  // The first element is "System Setup": the root and "Main Menu" above it produce none.
  EXPECT_TRUE(r.body.starts_with("<?xml version=\"1.0\"?>\r\n<Config_Setting>\r\n<System_Setup>\r\n  <LangName1>"));
  // Upper-case XML is the table.
  EXPECT_TRUE(Admin("/auth/config.get?XML").body.starts_with("<HTML><BODY>"));
}

TEST_F(config_get, XmlGoldenSubtree) {
  memcpy(rec(106)->v.optlist, "Lobby&1", 8);
  // A recognisable value, so the check below can search the whole document for the password itself
  // and not just for its label.
  memcpy(rec(107)->v.optlist, "hunter2", 8);
  Serve();
  const std::string doc = Admin("/auth/config.get?xml").body;
  // The opening tag of the next menu belongs to the expected text: it follows the end of "DDNS
  // Setup" directly, so no element for the hidden password can stand between them. The maximum of
  // 15 is the 16-byte buffer less one.
  const std::string golden =
      "<DDNS_Setup>\r\n"
      "  <LangName1>DDNS Setup</LangName1>\r\n"
      "  <Host_Name>\r\n"
      "    <Value>Lobby&amp;1,</Value>\r\n"
      "    <Items>(null)</Items>\r\n"
      "    <Item_Count>1</Item_Count>\r\n"
      "    <Type>VIRTKB</Type>\r\n"
      "    <Min>[0]</Min>\r\n"
      "    <Max>[15]</Max>\r\n"
      "    <Delta>[1]</Delta>\r\n"
      "    <Enable>1</Enable>\r\n"
      "    <Unit>(null)</Unit>\r\n"
      "    <LangName1>Host Name</LangName1>\r\n"
      "    <LangItem1>(null)</LangItem1>\r\n"
      "  </Host_Name>\r\n"
      "</DDNS_Setup>\r\n"
      "<Network_Setup>\r\n";
  EXPECT_NE(doc.find(golden), std::string::npos) << doc;
  EXPECT_EQ(doc.find("hunter2"), std::string::npos);
  // A full stop is allowed inside an XML name, so it stays in the tag where other punctuation is
  // replaced.
  EXPECT_NE(doc.find("\r\n  <Normal_Res.>\r\n    <Value>0,</Value>\r\n"), std::string::npos);
  EXPECT_NE(doc.find("\r\n  </Normal_Res.>\r\n"), std::string::npos);
}

TEST_F(config_get, LanguageStaysAndIsPerRequest) {
  Serve();
  EXPECT_NE(Admin("/auth/config.get?LANGUAGE=3").body.find("<td>L3 Record Resolution</td><td>FL3 ,HL3 ,CL3 ,</td>"),
            std::string::npos);
  // The request for 0 does not switch back: the labels are still those of language 3, set by the
  // request before.
  EXPECT_NE(Admin("/auth/config.get?LANGUAGE=0").body.find("<td>L3 Record Resolution</td>"), std::string::npos);
  // A number beyond the 26 languages is ignored in the same way.
  EXPECT_NE(Admin("/auth/config.get?LANGUAGE=99").body.find("<td>L3 Record Resolution</td>"), std::string::npos);
  EXPECT_EQ(RMT_GetLanguage(), 3);
  // Two read-outs at once each come out whole in their own language.
  RMT_SetLanguage(0);
  std::string a, b;
  std::thread t1([&] { a = Admin("/auth/config.get?xml&LANGUAGE=1").body; });
  std::thread t2([&] { b = Admin("/auth/config.get?xml&LANGUAGE=3").body; });
  // Both strings are written by the threads, so they may be read only after the joins.
  t1.join(), t2.join();
  for (const std::string* doc : {&a, &b}) {
    testutil::WriteFile(root_.path() + "/c.xml", *doc);
    EXPECT_EQ(testutil::Run({"/usr/bin/xmllint", "--noout", root_.path() + "/c.xml"}).exit_code, 0) << *doc;
    EXPECT_NE(doc->find("\r\n  <Record_Resolution>\r\n    <Value>"), std::string::npos);
  }
  // A single label from the other request would show up here as "L3 ".
  EXPECT_EQ(a.find("L3 "), std::string::npos);
  EXPECT_NE(b.find("<LangName1>L3 Record Resolution</LangName1>"), std::string::npos);
  // Whole: each is the document the same request gives alone (language 1
  // has no labels of its own here, so it reads as language 0).
  EXPECT_EQ(a, Admin("/auth/config.get?xml&LANGUAGE=1").body);
  EXPECT_EQ(b, Admin("/auth/config.get?xml&LANGUAGE=3").body);
  // The comparison just above asked for language 3 and left it set; the next request names none
  // and must find 0.
  RMT_SetLanguage(0);
  const std::string solo0 = Admin("/auth/config.get?xml").body;
  EXPECT_EQ(a, solo0);
  // One asking for no language (0 is kept) beside one asking for 3: each is
  // whole, the first in the language it found set.
  for (int round = 0; round < 3; ++round) {
    // The second request of the last round left 3 behind, so every round starts from 0 again.
    RMT_SetLanguage(0);
    std::thread t3([&] { a = Admin("/auth/config.get?xml").body; });
    std::thread t4([&] { b = Admin("/auth/config.get?xml&LANGUAGE=3").body; });
    t3.join(), t4.join();
    // Which request sets or reads the language first is up to the scheduler, so both whole
    // documents are accepted; a mixture equals neither.
    EXPECT_TRUE(a == solo0 || a == b) << a;
    EXPECT_EQ(b, Admin("/auth/config.get?xml&LANGUAGE=3").body);
  }
}

TEST_F(config_get, FontPagesFollowTheTreeForTheReadOutLanguage) {
  // Language 19 reads the tree's font pages of its group; a submenu's own
  // byte is its children's, the submenu itself is drawn in its parent's.
  const int lang = 19, group = OptPaletteGroup(lang);
  ASSERT_NE(group, 0);
  rec(5)->palette[group] = kPalGreekGroup;
  // Byte 0xE1 maps to different characters on the two font pages, so it reveals which page was
  // used; the plain letter in front does not.
  cfgfix::SetLabel(5, lang, "S\xE1");
  cfgfix::SetLabel(258, lang, "R\xE1");
  // Gives the UTF-8 text of the glyph at 0xE1 on a page, taking its two code bytes high byte
  // first. A page without that glyph gives an empty string.
  auto glyph = [](int page) {
    const OsdGlyph* g = OsdPaletteTable[page][0xE1];
    char out[8] = {};
    if (g) RMT_PutUtf8(out, sizeof out, static_cast<uint32_t>(g->code[0]) << 8 | g->code[1]);
    return std::string(out);
  };
  const std::string greek = glyph(kPalGreekGroup), latin = glyph(kPalLatin);
  // With an empty or identical glyph the searches below would pass without telling the pages
  // apart.
  ASSERT_FALSE(greek.empty());
  ASSERT_NE(greek, latin);
  Serve();
  const std::string html = Admin("/auth/config.get?LANGUAGE=19").body;
  // The submenu itself is drawn with its parent's page, although its own byte names the Greek
  // group.
  EXPECT_NE(html.find("<td>S" + latin + "</td><td></td></tr>\r\n"), std::string::npos) << html;
  // The item below that submenu is drawn with the page the submenu names.
  EXPECT_NE(html.find("<td>R" + greek + "</td><td>"), std::string::npos) << html;
  // The English option texts are always the Latin page's.
  EXPECT_NE(html.find("<td>Full,Half, CIF,</td><td>1</td><td>STR</td>"), std::string::npos);
  // No language is given here: 19 is still set from the HTML request.
  const std::string xml = Admin("/auth/config.get?xml").body;
  EXPECT_NE(xml.find("    <LangName1>R" + greek + "</LangName1>\r\n"), std::string::npos) << xml;
}

TEST_F(config_get, HiddenOptionsGiveVisibleIndexesAndMax) {
  rec(258)->brand_optmask[sd_->brand_idx] = 1u << 1;  // "Half" is not offered on this brand
  // The stored index counts the hidden option too: 2 is " CIF".
  rec(258)->v.arg_vec[0] = 2;
  Serve();
  const std::string b = Admin("/auth/config.get").body;
  // One hidden option lies before " CIF", so stored index 2 is shown as 1, and with two options
  // left the maximum drops from 2 to 1. A client can thus use the value as an index into the list
  // it was sent.
  EXPECT_NE(b.find("<tr><td>==[Record Resolution]</td><td>1,</td><td>Full, CIF,</td><td>1</td><td>STR</td><td>[0]</td>"
                   "<td>[1]</td><td>[1]</td>"),
            std::string::npos)
      << b;
  // The option list in the read-out language, in the last column, leaves out the same entry.
  EXPECT_NE(b.find("<td>Record Resolution</td><td>Full, CIF,</td></tr>"), std::string::npos);
}

TEST_F(config_get, SessionRulesOfTheTwoForms) {
  sd_->total_ipcam = 1;
  Serve();
  EXPECT_EQ(Curl("/mconfig.get").code, 403);
  const std::string id = Login("admin", "PW");
  const std::string b = Curl("/mconfig.get?THREAD_ID=" + id).body;
  // The session form links to pages of its own, "mupnp.get" where the Digest form has
  // "/auth/upnp.get".
  EXPECT_NE(b.find("<td>mupnp.get</td>"), std::string::npos) << b;
  EXPECT_NE(b.find("<td>mdataprotection.get</td>"), std::string::npos);
  // The raw block needs a session, and never carries a password.
  EXPECT_EQ(Admin("/auth/cfgall.get").code, 403);
  // Gives the field some content, so a zero in the answer comes from blanking and not from an
  // empty field.
  memcpy(pCfg->raw + kCfgSmtpPassword, "secret", 6);
  // The answer is compared with the saved file below, so the change has to reach the file first.
  ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
  // A query names an item; the session comes in the posted form.
  EXPECT_EQ(Curl("/auth/cfgall.get?THREAD_ID=" + id, {"--digest", "-u", "admin:PW"}).body, "");
  // The "-d" option makes curl send a POST with the session id in its body.
  const cfgfix::Reply raw = Curl("/auth/cfgall.get", {"--digest", "-u", "admin:PW", "-d", "THREAD_ID=" + id});
  ASSERT_EQ(raw.code, 200);
  const std::string block = cfgfix::Between(raw.body, "<HTML><BODY>\r\n", "</BODY></HTML>\r\n\r\n");
  ASSERT_EQ(block.size(), kDVRConfigSize);
  std::string stored = testutil::ReadFile(root_.path() + "/mtd0/config_data");
  ASSERT_EQ(stored.size(), kDVRConfigSize);
  for (size_t at : {kCfgSmtpPassword, kCfgPppoePassword, kCfgWlanKey}) EXPECT_EQ(block[at], 0) << at;
  const size_t pw = kCfgUsers + offsetof(tUserRecord, password);
  EXPECT_EQ(std::string(block.data() + pw, 2), std::string(2, '\0'));
  // The file still holds the password, so the blanking is done on what is sent and not on what is
  // stored.
  EXPECT_EQ(std::string(stored.data() + pw, 2), "PW");
  // Every other byte is the stored one.
  std::string expect = stored;
  // Builds the expected block from the stored one by zeroing the secret fields. Replacing with the
  // same length keeps the later offsets valid.
  for (auto [at, len] : {std::pair<size_t, size_t>{kCfgSecondPasswords, 256}, {kCfgPppoePassword, 16},
                         {kCfgSmtpPassword, 16}, {kCfgDialInPassword, 16}, {kCfgDialOutPassword, 16},
                         {kCfgSmsPin, 16}, {kCfgMobilePassword, 16}, {kCfgMobilePin, 16}, {kCfgWlanKey, 64}})
    expect.replace(at, len, std::string(len, '\0'));
  for (int u = 0; u < kCfgUserCount; ++u)
    expect.replace(kCfgUsers + sizeof(tUserRecord) * u + offsetof(tUserRecord, password), 15, std::string(15, '\0'));
  // Comparing the whole block finds a secret that was left in as well as any other byte that was
  // altered.
  EXPECT_TRUE(block == expect);
}

TEST(config_get_text, SwapDstRoundTripAndNames) {
  uint32_t x = 0x9E3779B9;
  for (int i = 0; i < 1000; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the same thousand values are tried on
    // every run.
    x = x * 1664525u + 1013904223u;
    // Swapping with 1 and back with 0 must lose no bit.
    EXPECT_EQ(RMT_SwapDstFields(RMT_SwapDstFields(x, 1), 0), x);
  }
  // The top four bits move to the bottom, and in the next check the lowest three move to the top:
  // 7 becomes 0xE0000000.
  EXPECT_EQ(RMT_SwapDstFields(0xF0000000u, 1), 0xFu);
  EXPECT_EQ(RMT_SwapDstFields(0x7u, 1), 0xE0000000u);
  // An XML name cannot start with a digit, so "2nd" becomes "_nd". In the last row each three-byte
  // private-use character turns into one underscore, as does the stray 0xFF, while the valid
  // two-byte letter is kept.
  struct {
    const char* label;
    const char* tag;
  } names[] = {{"2nd VGA Resolution", "_nd_VGA_Resolution"}, {"ABR (KByte)", "ABR__KByte_"},
               {"Normal Res.", "Normal_Res."}, {"Dial-in a/b:c", "Dial_in_a_b_c"},
               {"\xee\x80\xad\xee\x80\xadX\xc3\xa9\xee\x80\xad\xff", "__X\xc3\xa9__"}};
  for (const auto& n : names) {
    // Both helpers rewrite the text in place, so they work on a copy and not on the literal. The
    // label is cleaned first and made into a tag second.
    char t[128];
    snprintf(t, sizeof t, "%s", n.label);
    RMT_LabelToName(t);
    RMT_MakeXmlTag(t);
    EXPECT_STREQ(t, n.tag);
  }
  // Pins the first row and the last two, so a row count that no longer fits the table is noticed.
  EXPECT_STREQ(RMT_HiddenItemTable[0], "");
  EXPECT_STREQ(RMT_HiddenItemTable[kRmtHiddenRows - 1], " ");
  EXPECT_STREQ(RMT_HiddenItemTable[kRmtHiddenRows - 2], "RAID Disks");
}

}  // namespace
