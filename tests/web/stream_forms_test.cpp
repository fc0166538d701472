// The stream and bandwidth forms through curl on a real server: each form's
// answer, what it leaves in the session, and the answer without a session.
#include <gtest/gtest.h>

#include <string>

#include "web/rmt_forms.h"
#include "web/rmt_stream.h"
#include "web_session_fixture.h"

namespace {

using namespace webtest;

// Sends the stream and bandwidth forms to a running server and checks both the answer and the
// session fields behind it. Session starts the server, registers the stream forms and logs in as
// guest; the id it returns goes into each request that Page builds. The rows of the main test
// share that one session and run in order, so a get row reads what the set row before it left.
class stream_forms : public SessionServer {
 protected:
  // The session, with the forms the unit's model registers.
  std::string Session() {
    port_ = Serve();
    EXPECT_GT(port_, 0);
    for (const tRmtForm& f : kRmtForms)
      if (f.cond == kFormStream) maDefineEgiForm(f.url, f.handler);
    return Between(Login("guest", "GPW").body, "ID=[", "]");
  }
  // The value follows the session id as a bare word, not as name=value; an empty value adds
  // nothing, not even the separator.
  std::string Page(const std::string& form, const std::string& id, const std::string& value) {
    return Curl(form + "?THREAD_ID=" + id + (value.empty() ? "" : "&" + value)).body;
  }
};

std::string Framed(const std::string& line) { return "<HTML><BODY>\r\n" + line + "</BODY></HTML>\r\n\r\n"; }

TEST_F(stream_forms, AnswersAndTheSessionFieldsTheyLeave) {
  // Together with the single chip this gives a unit that accepts VStream but answers "Unsupported"
  // to DualStream.
  sd_->model_id = 8;
  sd_->TotalChips = 1;
  // Replaces just the two bits under 0x300 with the value 1; the other bits of the record mode
  // word keep what they had.
  wr_be32(pCfg->raw, kCfgRecMode, (rd_be32(pCfg->raw, kCfgRecMode) & ~0x300u) | 0x100u);
  const std::string id = Session();
  ASSERT_EQ(id.size(), 64u);
  // A reference into the live table, so the checks after the loop see the fields as the requests
  // left them. The guest login is expected in slot 1.
  const RMT_Session& s = gRMT.state[1];
  const std::string error_v = "<p>command error: must be VStream</p>\r\n";
  const std::string error_dv = "<p>command error: must be DualStream or VStream</p>\r\n";
  // Order matters: the refused DualStream comes after an accepted VStream, and the get that
  // follows reads NormalStream, so a refusal does not keep the earlier choice. "VStream1" carries
  // its level as the last digit, which the next get returns as 1.
  struct {
    const char* form;
    const char* value;
    std::string answer;
  } cases[] = {
      {"/bandwidth.set", "MIDDLE", "<p>Success</p>\r\n"},
      {"/bandwidth.get", "", "<p>Bandwidth:[MIDDLE]</p>\r\n"},
      {"/bandwidth.set", "LOW", "<p>Success</p>\r\n"},
      {"/bandwidth.get", "", "<p>Bandwidth:[LOW]</p>\r\n"},
      {"/bandwidth.set", "FAST", "<p>command error: must be HI, MIDDLE or LOW</p>\r\n"},
      {"/bandwidth.set", "HI", "<p>Success</p>\r\n"},
      {"/bandwidth.get", "", "<p>Bandwidth:[HI]</p>\r\n"},
      {"/StreamType.set", "VStream", "<p>Success</p>\r\n"},
      {"/StreamType.get", "", "<p>StreamType=[VStream]</p>\r\n"},
      {"/StreamType.set", "DualStream", "<p>Unsupported</p>\r\n"},
      {"/StreamType.get", "", "<p>StreamType=[NormalStream]</p>\r\n"},
      {"/StreamType.set", "Other", "<p>command error: must be StreamType</p>\r\n"},
      {"/StreamItem.get", "DualStream", "<p>StreamPPS=[1,3,]</p>\r\n<p>StreamKBR=[1 KB,2 KB,3 KB,4 KB,5 KB,]</p>\r\n"},
      {"/StreamItem.get", "VStream",
       "<p>StreamPPS=[1,]</p>\r\n<p>StreamKBR=[2304 kbps,1728 kbps,1152 kbps,576 kbps,]</p>\r\n"},
      {"/StreamItem.get", "", error_dv},
      {"/StreamPPS.set", "VStream", "<p>Success</p>\r\n"},
      {"/StreamPPS.set", "x", error_dv},
      {"/StreamPPS.get", "DualStream", "<p>StreamPPS=[1]</p>\r\n"},
      {"/StreamLevel.set", "VStream1", "<p>Success</p>\r\n"},
      {"/StreamLevel.get", "VStream", "<p>VStreamLevel=[1]</p>\r\n"},
      {"/StreamLevel.set", "Level1", error_v},
      {"/StreamLevel.get", "", error_v},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Page(c.form, id, c.value), Framed(c.answer)) << c.form << "?" << c.value;
  // These are the values at the end of the table, where HI is the last bandwidth that was
  // accepted.
  EXPECT_EQ(s.bAllowP, 1);
  EXPECT_EQ(s.bAllowB, 1);
  EXPECT_EQ(s.vsPass, 3);
  EXPECT_EQ(s.vsCycle, 4);
  EXPECT_EQ(gRmtStream[1].grade, 3) << "the setting's reset";

  // A unit without the second stream refuses VStream and stays on the main one.
  sd_->TotalChips = 2;
  EXPECT_EQ(Page("/StreamType.set", id, "VStream"), Framed("<p>Unsupported</p>\r\n"));
  EXPECT_EQ(s.streamType, 0);
}

TEST_F(stream_forms, AnUnknownSessionGetsTheAuthenticationError) {
  ASSERT_EQ(Session().size(), 64u);
  const std::string error = "<H2>Authentication Error:Access Denied, authentication error</H2>\r\n";
  for (const char* form : {"/bandwidth.get", "/bandwidth.set", "/StreamType.get", "/StreamLevel.set"}) {
    // The id has the right length but belongs to no session. It must get the same answer as the
    // request below, which sends no id at all.
    EXPECT_EQ(Page(form, std::string(64, 'A'), "HI"), Framed(error)) << form;
    EXPECT_EQ(Curl(form).body, Framed(error)) << form;
  }
}

}  // namespace
