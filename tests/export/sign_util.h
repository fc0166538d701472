// The unit's signing key in a test root: an eth0 with a set MAC in a
// network namespace of the test's own, the key made by the board's key
// script, and gpg's checks run against that ring only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "export/export_sign.h"
#include "hal/root_path.h"
#include "netns_util.h"
#include "test_util.h"

namespace signtest {

constexpr const char* kMac = "001122AABBCC";

inline std::string KeyHome() { return ROOT_Path(kSignKeyHome); }

// "" or why the machine cannot give the test its own eth0.
inline std::string EnterEth0() {
  std::string why = testutil::EnterTestNetns(false);
  if (!why.empty()) return why;
  if (!testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:aa:bb:cc"))
    return "no veth pair";
  return "";
}

inline testutil::RunResult Gpg(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/gpg", "--homedir", KeyHome(), "--batch"});
  return testutil::Run(args);
}

// The unit's key, made as the board makes it.
inline void MakeUnitKey() {
  // The root's own copy: ROOT_Path hands "/sys" to the host's.
  const std::string net = ROOT_Dir() + "/sys/class/net/eth0";
  std::filesystem::create_directories(net);
  ASSERT_TRUE(testutil::WriteFile(net + "/address", "00:11:22:aa:bb:cc\n"));
  std::filesystem::create_directories(KeyHome());
  chmod(KeyHome().c_str(), 0700);
  const testutil::RunResult r = testutil::Run({ROOT_Path("/bin/gen-key.sh")}, {"GNUPGHOME=" + KeyHome()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The agent keeps what it unlocked: stopped so each check asks again.
inline void StopAgent() { testutil::Run({"/usr/bin/gpgconf", "--homedir", KeyHome(), "--kill", "all"}); }

// gpg's verdict on file's detached signature: "" when it is good and the
// unit's, else what gpg said.
inline std::string Verify(const std::string& sig, const std::string& file) {
  const testutil::RunResult r = Gpg({"--verify", sig, file});
  const bool good = r.exit_code == 0 && r.err.find("Good signature from \"" + std::string(kMac) + "\"") != std::string::npos;
  return good ? "" : r.err.empty() ? "no output" : r.err;
}

}  // namespace signtest
