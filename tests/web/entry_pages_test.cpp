// The entry pages through curl on a real server: the browser test of
// "/index" over a table of User-Agent texts, the redirect with a fresh key,
// the control page from the information files, "/viewer" and "/Components".
#include <gtest/gtest.h>

#include <string>

#include "web/rmt_entry.h"
#include "web_session_fixture.h"

namespace entry_pages_test {

using namespace webtest;

// Serves the entry pages from a real web session and compares the bodies curl gets with text built
// from three .inf files. SetUp starts the server, then writes those files under the session's root
// anew for each test, so a test may overwrite or remove them. Index fetches "/index" under a
// chosen User-Agent, which lets one helper reach both the control page and the login redirect. The
// tests then follow the file contents, the Host header and the login key through to the page text.
class entry_pages : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    port_ = Serve();
    dir_ = root_.path() + "/var/www/cgi-video";
    std::filesystem::create_directories(dir_);
    testutil::WriteFile(dir_ + "/Components.inf", "[Version]\nFileVersion=1,0,0,7\n");
    testutil::WriteFile(dir_ + "/RivurUruroz.inf", "FileVersion=2,1,0,3\n");
    // The control page test needs both values: the clsid ends up in classid and the FileVersion in
    // the CODEBASE of the cab.
    testutil::WriteFile(dir_ + "/DadiriDod.inf",
                        "[Add]\nclsid={12345678-ABCD-EF01-2345-6789ABCDEF01}\nFileVersion=3,2,1,0\n");
  }
  SessReply Index(const std::string& agent, const std::vector<std::string>& extra = {}) {
    // With an empty text after -A curl sends no User-Agent header at all, so the "" row of the
    // table tests a request without one.
    std::vector<std::string> args = {"-A", agent};
    args.insert(args.end(), extra.begin(), extra.end());
    return Curl("/index", args);
  }
  std::string dir_;
};

TEST_F(entry_pages, UserAgentDecidesThePage) {
  // A true row has both MSIE and a desktop Windows name. Several false rows, such as those of
  // Firefox and Opera, have both as well, so looking for the two words alone is not enough; the
  // rows with just one of them must fail too.
  struct {
    const char* agent;
    bool activex;
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", true},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows 98)", true},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows 95)", true},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36", false},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)", false},
      {"Mozilla/5.0 (Windows NT 6.1; rv:40.0) Gecko/20100101 Firefox/40.0 MSIE", false},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Mac_PowerPC) Windows NT", false},
      {"Mozilla/4.0 (compatible; MSIE 9.0; Windows Mobile)", false},
      {"Mozilla/4.0 (compatible; MSIE 8.0; X11; Linux) Windows NT", false},
      {"Opera/9.80 (Windows NT 6.1) MSIE 8.0", false},
      {"MSIE 8.0", false},
      {"Windows NT 6.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // The check is called directly as well as through the page, so a failure shows whether the
    // decision or the page built from it is at fault.
    EXPECT_EQ(RMT_IsActiveXBrowser(c.agent), c.activex);
    const std::string body = Index(c.agent).body;
    if (c.activex) {
      EXPECT_NE(body.find("<OBJECT id=\"Control\" classid=\"CLSID:12345678-ABCD-EF01-2345-6789ABCDEF01\""
                          "CODEBASE=\"/DadiriDod.cab#version=3,2,1,0\""),
                std::string::npos)
          << body;
      // The address is the request's Host header, which curl fills with the host and port it
      // connects to.
      EXPECT_NE(body.find("<PARAM NAME=\"IP\" VALUE=\"127.0.0.1:" + std::to_string(port_) + "\">"),
                std::string::npos);
      EXPECT_NE(body.find("<PARAM NAME=\"ViewerOCX_Ver\" VALUE=\"2,1,0,3\"><PARAM NAME=\"ComponentsOCX_Ver\" "
                          "VALUE=\"1,0,0,7\">"),
                std::string::npos);
    } else {
      EXPECT_TRUE(IsSessionId(Between(body, "location.href=\"login.html?key=", "\""))) << body;
    }
  }
}

TEST_F(entry_pages, KeysDifferAndPass) {
  // The agent "curl" is no ActiveX browser, so the reply is the redirect that carries a key.
  const std::string a = Between(Index("curl").body, "login.html?key=", "\"");
  const std::string b = Between(Index("curl").body, "login.html?key=", "\"");
  EXPECT_TRUE(IsSessionId(a));
  EXPECT_NE(a, b);
  // The key is one the login accepts once.
  sd_->model_id = 8;
  sd_->TotalChips = 1;
  // The key goes into the HMAC together with the password and is also sent along, so the server
  // can work out the same digest. An id in the reply proves the login went through.
  const SessReply login = MLogin("admin", HmacMd5(a, "PW"), a);
  EXPECT_TRUE(IsSessionId(Between(login.body, "&id=", "&all="))) << login.body;
}

TEST_F(entry_pages, InformationFileEdges) {
  const std::string ie = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)";
  // Without the [Add] line and with FileVersion ahead of clsid the page is still sent: the version
  // is filled in, the class ID stays empty.
  testutil::WriteFile(dir_ + "/DadiriDod.inf", "FileVersion=3,2,1,0\nclsid={12345678-ABCD-EF01-2345-6789ABCDEF01}\n");
  EXPECT_NE(Index(ie).body.find("classid=\"CLSID:\"CODEBASE=\"/DadiriDod.cab#version=3,2,1,0\""), std::string::npos);
  // The semicolon makes curl send Host with an empty value, and the answer is then an empty body.
  EXPECT_EQ(Index(ie, {"-H", "Host;"}).body, "");
  // The client's Host header reaches the page as text, never as markup.
  const std::string hostile = Index(ie, {"-H", "Host: x\"><script>y</script>"}).body;
  EXPECT_EQ(hostile.find("<script>y"), std::string::npos) << hostile;
  EXPECT_NE(hostile.find("VALUE=\"x&quot;&gt;&lt;script&gt;y&lt;/script&gt;\""), std::string::npos) << hostile;
  std::filesystem::remove(dir_ + "/RivurUruroz.inf");
  EXPECT_EQ(Index(ie).body, "Warning! RivurUruroz.inf is missing!\r\n");
  EXPECT_EQ(Curl("/viewer").body, "");
  std::filesystem::remove(dir_ + "/Components.inf");
  // RivurUruroz.inf is still missing here, yet the warning names Components.inf, so that file is
  // checked first.
  EXPECT_EQ(Index(ie).body, "Warning! Components.inf is missing!\r\n");
  EXPECT_EQ(Curl("/Components").body, "");
}

TEST_F(entry_pages, ViewerAndComponentsPages) {
  const std::string viewer = Curl("/viewer").body;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(viewer.rfind("<script language=\"javascript\">\r\n", 0), 0u);
  EXPECT_NE(viewer.find(std::string("<OBJECT id=\"Control\" classid=\"CLSID:") + kRmtViewerClsid +
                        "\"CODEBASE=\"/RivurUruroz.cab#version=2,1,0,3\" VIEWASTEXT"),
            std::string::npos)
      << viewer;
  EXPECT_NE(viewer.find("<HTML><BODY style="), std::string::npos);
  EXPECT_TRUE(viewer.ends_with("</OBJECT></th></tr>\r\n</form>\r\n</BODY></HTML>\r\n\r\n"));
  const std::string comp = Curl("/Components").body;
  // The file says 1,0,0,7 but the page must carry 1,0,0,0: this CODEBASE does not follow the
  // file's FileVersion.
  EXPECT_NE(comp.find(std::string("classid=\"CLSID:") + kRmtComponentsClsid +
                      "\"CODEBASE=\"/Components.cab#version=1,0,0,0\""),
            std::string::npos)
      << comp;
}

}  // namespace entry_pages_test
