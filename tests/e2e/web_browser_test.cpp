// Our HTML viewer in a real browser on the whole program: headless Chromium
// renders the login page with the unit's key, and the live page of a
// session from "/mlogin.get" shows a picture of the stand-in encoders.
// ctest-labels: web
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dvr_run.h"
#include "test_util.h"

namespace {

const char kChromium[] = "/usr/bin/chromium";

std::string BrowserBetween(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

// A screenshot of url into png, in a fresh profile that talks to nobody else.
bool Screenshot(const std::string& url, const std::string& png, const std::string& profile) {
  std::filesystem::create_directories(profile);
  const testutil::RunResult r = testutil::Run(
      {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=800,600",
       "--timeout=8000", "--screenshot=" + png, url},
      {}, 120000);
  const bool ok = std::filesystem::exists(png) && std::filesystem::file_size(png) > 0;
  if (!ok) fprintf(stderr, "chromium exit %d: %s\n", r.exit_code, r.err.substr(0, 2000).c_str());
  return ok;
}

// The count of distinct colours in the PNG (python3's zlib reads it).
int Colours(const std::string& png) {
  const char* script =
      "import sys,zlib,struct\n"
      "d=open(sys.argv[1],'rb').read();i=8;w=h=0;idat=b''\n"
      "while i<len(d):\n"
      "  n,t=struct.unpack('>I4s',d[i:i+8]);c=d[i+8:i+8+n];i+=12+n\n"
      "  if t==b'IHDR': w,h,bd,ct=struct.unpack('>IIBB',c[:10])\n"
      "  if t==b'IDAT': idat+=c\n"
      "raw=zlib.decompress(idat);bpp=4 if ct==6 else 3;s=w*bpp+1\n"
      "print(len(set(raw[r*s+1+x*bpp:r*s+1+x*bpp+3] for r in range(0,h,7) for x in range(0,w,7))))\n";
  return atoi(testutil::Run({"/usr/bin/python3", "-c", script, png}).out.c_str());
}

TEST(web_browser_e2e, LoginAndLivePagesInChromium) {
  if (access(kChromium, X_OK) != 0 || access("/usr/bin/node", X_OK) != 0)
    GTEST_SKIP() << "chromium or node is not installed";
  const std::string pages = std::string(DVR_SOURCE_DIR) + "/src/web/pages";
  // A model whose encoders give the second stream the HTML viewer uses.
  e2e::Recorder rec("board.model_id = 0x08\n", {"--guioff"}, [&](const std::string& root) {
    std::filesystem::create_directories(root + "/mtd0/data/web");
    for (const char* f : {"login.html", "liveview.html", "hmac_md5.js"})
      std::filesystem::copy_file(pages + "/" + f, root + "/mtd0/data/web/" + f);
  });
  const int port = rec.web_port();
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto get = [&](const std::string& path) {
    return testutil::Run({"/usr/bin/curl", "-s", "--max-time", "60", "-A", "Mozilla/5.0 Firefox/120", url + path}).out;
  };
  const std::string work = rec.root() + "/browser";

  const std::string key1 = BrowserBetween(get("/index"), "login.html?key=", "\"");
  ASSERT_EQ(key1.size(), 64u) << rec.Log();
  EXPECT_TRUE(Screenshot(url + "/login.html?key=" + key1, work + "/login.png", work + "/profile1"));

  // The page's own answer to a fresh key logs in.
  const std::string key2 = BrowserBetween(get("/index"), "login.html?key=", "\"");
  const std::string answer =
      testutil::Run({"/usr/bin/node", "-e",
                     "process.stdout.write(require(process.argv[1]).hmacMd5Hex(process.argv[2], process.argv[3]))",
                     pages + "/hmac_md5.js", key2, "1234"})
          .out;
  const std::string login = get("/mlogin.get?account=admin&passwd=" + answer + "&key=" + key2);
  const std::string live = BrowserBetween(login, "location.href=\"", "\"");
  ASSERT_NE(live.find("&id="), std::string::npos) << login;
  ASSERT_TRUE(Screenshot(url + "/" + live, work + "/live.png", work + "/profile2")) << rec.Log();
  // A picture of the encoders is more than a blank page's one or two colours.
  EXPECT_GT(Colours(work + "/live.png"), 8);
}

}  // namespace
