// The form table over model and brand: which URLs each unit answers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/rmt_forms.h"

namespace {

// Filters the form table by model and brand and compares the URLs that remain with what each unit
// should answer. UrlsOf keeps the rows whose condition RMT_FormApplies accepts. The first test
// proves that no URL occurs twice, so in the second the size of a set is also the number of rows
// that apply.
std::set<std::string> UrlsOf(int model, int brand) {
  std::set<std::string> urls;
  for (const tRmtForm& f : kRmtForms)
    if (RMT_FormApplies(f.cond, model, brand)) urls.insert(f.url);
  return urls;
}

TEST(form_table, EveryRowIsOneUrl) {
  std::set<std::string> urls;
  for (const tRmtForm& f : kRmtForms) {
    EXPECT_EQ(f.url[0], '/') << f.url;
    EXPECT_NE(f.handler, nullptr) << f.url;
    // insert reports false in second for a URL that is already there, so a duplicate row is named
    // here instead of only lowering the total.
    EXPECT_TRUE(urls.insert(f.url).second) << f.url;
  }
  EXPECT_EQ(urls.size(), 117u);
}

// The count is exact, while has and lacks are samples that show which rows make the difference.
struct UnitCase {
  int model, brand;
  size_t count;
  std::set<std::string> has, lacks;
};

TEST(form_table, EachUnitHasItsUrls) {
  const std::string deterrent = "/deterrent.set", stream = "/StreamType.set";
  const UnitCase cases[] = {
      {0, 0, 56, {"/video.vdo", "/index", "/auth/debug.get"}, {"/who", "/relay.get", "/snapshot.get", stream, deterrent}},
      {0, 4, 95, {"/who", "/relay.get", "/mac.get", "/RS485recordActivation.set"}, {"/auth/mac.get"}},
      {0, 6, 57, {"/snapshot.get"}, {"/who"}},
      {8, 2, 63, {stream, "/StreamLevel.get"}, {deterrent, "/DDDownloadFile.set"}},
      {100, 2, 68, {stream, deterrent, "/DDDownloadFile.set"}, {}},
      {100, 7, 68, {stream, deterrent}, {}},
      {100, 3, 63, {stream}, {deterrent}},
      {128, 2, 63, {stream}, {deterrent}},
      {96, 0, 63, {stream}, {deterrent}},
      {0, 254, 58, {"/SystemLog.get", "/HDDList.get"}, {"/auth/configDownload.get"}},
      {0, 5, 58, {"/SystemLog.get", "/HDDList.get"}, {}},
      {0, 14, 60, {"/auth/configDownload.get", "/auth/confirmImportConfig.set"}, {"/SystemLog.get"}},
      {0, 15, 60, {"/auth/importConfig.set"}, {}},
      {0, 234, 59, {"/auth/mac.get", "/auth/serial.get"}, {"/mac.get"}},
  };
  for (const UnitCase& c : cases) {
    const std::set<std::string> urls = UrlsOf(c.model, c.brand);
    SCOPED_TRACE("model " + std::to_string(c.model) + " brand " + std::to_string(c.brand));
    // A new form changes this count for every unit it applies to, as well as the total of 117
    // above.
    EXPECT_EQ(urls.size(), c.count);
    for (const std::string& u : c.has) EXPECT_TRUE(urls.count(u)) << u;
    for (const std::string& u : c.lacks) EXPECT_FALSE(urls.count(u)) << u;
  }
}

}  // namespace
