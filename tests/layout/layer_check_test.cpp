// The layer check (scripts/layer_check.py): includes only downward along
// cmake/layers.cmake, no product folder on the stand-in board, no weak
// definitions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const std::string kScript = std::string(DVR_SOURCE_DIR) + "/scripts/layer_check.py";

// getline gives no last empty entry for text that ends in a newline, so the lists compared with
// the output need none. Order counts in those comparisons.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The planted tree holds allowed includes beside the forbidden ones: core to common, common to hal
// and sim to core draw no finding. Comments and a string literal name a forbidden header or the
// weak attribute without effect, so words.h and the first two lines of weak.cpp are absent from
// the output.
TEST(LayerCheck, PlantedTreeReportsEachFindingWithItsFile) {
  testutil::TempDir tree;
  struct File {
    const char* path;
    const char* text;
  } files[] = {
      {"cmake/layers.cmake",
       "set(DVR_LAYERS hal common core)\n"
       "set(DVR_LAYER_hal    \"\")\n"
       "set(DVR_LAYER_common hal)\n"
       "set(DVR_LAYER_core   common hal)\n"
       "set(DVR_LAYER_sim    core common hal)\n"},
      {"src/hal/hal.h", "#pragma once\n"},
      {"src/core/engine.h", "#pragma once\n#include \"common/state/words.h\"\n"},
      {"src/sim/board.h", "#pragma once\n#include \"core/engine.h\"\n"},
      {"src/common/state/words.h",
       "#pragma once\n#include \"hal/hal.h\"\n#include <vector>\n"
       "// #include \"core/engine.h\" in a comment is no include\n"
       "/* nor is\n#include \"core/engine.h\"\n   in a block comment */\n"},
      {"src/common/upward.cpp", "#include \"common/state/words.h\"\n#include \"core/engine.h\"\n"},
      {"src/common/relative.cpp", "#include \"../core/engine.h\"\n"},
      {"src/hal/reaches_sim.cpp", "#include \"sim/board.h\"\n"},
      {"src/common/weak.cpp",
       "// weak stand-ins are gone; this text says __attribute__((weak)) in a comment\n"
       "const char* kText = \"__attribute__((weak))\";\n"
       "__attribute__((weak)) int COM_Planted(int x) { return x; }\n"
       "int COM_After(int) __attribute__((weak));\n"
       "[[gnu::weak]] void COM_Bracketed() {}\n"
       "#pragma weak COM_Pragma\n"
       "#define WEAK __attribute__((weak))\n"
       "WEAK int COM_ByMacro() { return 0; }\n"},
  };
  for (const File& f : files) ASSERT_TRUE(testutil::WriteFile(tree / f.path, f.text)) << f.path;

  testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, tree.path()});
  // The exit codes differ: 1 for findings, 2 for a check that could not be made, 0 for a tree in
  // order.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::vector<std::string> want = {
      "src/common/relative.cpp:1: include \"../core/engine.h\" climbs with .. (name headers from src/)",
      "src/common/upward.cpp:2: include \"core/engine.h\" runs upward (folder common may not include core)",
      "src/common/weak.cpp:3: weak definition of COM_Planted (no weak definitions in the product)",
      "src/common/weak.cpp:4: weak definition of COM_After (no weak definitions in the product)",
      "src/common/weak.cpp:5: weak definition of COM_Bracketed (no weak definitions in the product)",
      "src/common/weak.cpp:6: weak definition of COM_Pragma (#pragma weak; no weak definitions in the product)",
      "src/common/weak.cpp:7: macro WEAK marks weak definitions (no weak definitions in the product)",
      "src/common/weak.cpp:8: weak definition of COM_ByMacro (no weak definitions in the product)",
      "src/hal/reaches_sim.cpp:1: include \"sim/board.h\" reaches the stand-in board (no product "
      "folder includes src/sim; folder hal may not include sim)",
  };
  EXPECT_EQ(Lines(r.out), want) << r.out;
}

// Each way around the table is a finding of its own; a system header whose
// first folder shares a product folder's name is not.
TEST(LayerCheck, IncludesAroundTheTableAreReported) {
  // climbs.cpp reaches its own folder, so the .. alone is the finding. tests/helper.h is planted
  // too: a file that exists but lies outside src/ is still reported.
  testutil::TempDir tree;
  struct File {
    const char* path;
    const char* text;
  } files[] = {
      {"cmake/layers.cmake", "set(DVR_LAYER_common \"\")\nset(DVR_LAYER_core common)\n"},
      {"src/core/engine.h", "#pragma once\n"},
      {"src/common/angle.cpp", "#include <net/if.h>\n#include <core/engine.h>\n"},
      {"src/common/climbs.cpp", "#include \"../common/angle.cpp\"\n"},
      {"src/common/leaves.cpp", "#include \"tests/helper.h\"\n#include \"/usr/include/stdio.h\"\n"},
      {"tests/helper.h", "#pragma once\n"},
  };
  for (const File& f : files) ASSERT_TRUE(testutil::WriteFile(tree / f.path, f.text)) << f.path;
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, tree.path()});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{
                "src/common/angle.cpp:2: include <core/engine.h> names a project header with angle brackets (quote it)",
                "src/common/climbs.cpp:1: include \"../common/angle.cpp\" climbs with .. (name headers from src/)",
                "src/common/leaves.cpp:1: include \"tests/helper.h\" leaves src/ (no such file under src/)",
                "src/common/leaves.cpp:2: include \"/usr/include/stdio.h\" leaves src/ (no such file under src/)",
            }))
      << r.out;
}

// A libraries folder that is missing or holds none would check nothing.
TEST(LayerCheck, ALibsFolderWithoutLibrariesIsAnError) {
  testutil::TempDir tree;
  ASSERT_TRUE(testutil::WriteFile(tree / "cmake/layers.cmake", "set(DVR_LAYER_common \"\")\n"));
  ASSERT_TRUE(testutil::WriteFile(tree / "src/common/a.cpp", "int a;\n"));
  // The .keep file makes the folder empty exist without a library, while missing is not created at
  // all. Both must end in 2, so that a wrong --libs path cannot pass as a tree without findings.
  ASSERT_TRUE(testutil::WriteFile(tree / "empty/.keep", ""));
  for (const std::string& libs : {tree / "empty", tree / "missing"}) {
    testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, tree.path(), "--libs", libs});
    EXPECT_EQ(r.exit_code, 2) << libs << r.out << r.err;
  }
}

TEST(LayerCheck, AMissingTableIsAnErrorNotAPass) {
  testutil::TempDir tree;
  // With a table this include could be judged; without one the result has to be 2, neither a pass
  // nor a finding.
  ASSERT_TRUE(testutil::WriteFile(tree / "src/common/a.cpp", "#include \"core/b.h\"\n"));
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, tree.path()});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
}

// Static libraries on one link line resolve a call upward without a word,
// so the built libraries are checked too: common calling core is reported,
// core calling common and an inline function both define are not.
TEST(LayerCheck, PlantedLibrariesReportACallUpward) {
  testutil::TempDir tree;
  ASSERT_TRUE(testutil::WriteFile(tree / "cmake/layers.cmake",
                                  "set(DVR_LAYER_common \"\")\nset(DVR_LAYER_core common)\n"));
  // Creates the folder src/common without a source file, so the one finding comes from the
  // libraries.
  ASSERT_TRUE(testutil::WriteFile(tree / "src/common/.keep", ""));
  struct Unit {
    const char* folder;
    const char* text;
  } units[] = {
      {"common",
       "int CORE_Up(int);\ninline int Shared(int x) { return x + 1; }\n"
       "int COM_Down(int x) { return CORE_Up(x) + Shared(x); }\n"},
      {"core",
       "int COM_Down(int);\ninline int Shared(int x) { return x + 1; }\n"
       "int CORE_Up(int x) { return x; }\nint CORE_Uses(int x) { return COM_Down(x) + Shared(x); }\n"},
  };
  for (const Unit& u : units) {
    std::string src = tree / (std::string(u.folder) + ".cpp");
    std::string obj = tree / (std::string(u.folder) + ".o");
    ASSERT_TRUE(testutil::WriteFile(src, u.text));
    // Without optimization the compiler emits Shared as a function in both objects; inlined, it
    // would not show up as a symbol that two libraries define. Compiling with -c leaves CORE_Up
    // unresolved in the object of common, which is the call to be found.
    ASSERT_EQ(testutil::Run({"/usr/bin/g++", "-O0", "-c", src, "-o", obj}).exit_code, 0);
    // The name libdvr_common.a is what ties the library to the folder common in the finding.
    ASSERT_EQ(testutil::Run({"/usr/bin/ar", "rcs", tree / ("libdvr_" + std::string(u.folder) + ".a"),
                             obj}).exit_code, 0);
  }
  testutil::RunResult r =
      testutil::Run({"/usr/bin/python3", kScript, tree.path(), "--libs", tree.path()});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // _Z7CORE_Upi is the mangled CORE_Up(int): 7 for the length of the name, i for int. The allowed
  // call to COM_Down and the doubled Shared must give no line.
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"libdvr_common.a: uses _Z7CORE_Upi of core "
                                                   "(folder common may not call core)"})
      << r.out;
}

TEST(LayerCheck, TheTreeKeepsItsLayers) {
  // Reading every library's symbols takes seconds alone and far longer on a
  // loaded machine; the bound only guards against a hang.
  testutil::RunResult r = testutil::Run(
      {"/usr/bin/python3", kScript, DVR_SOURCE_DIR, "--libs", DVR_BINARY_DIR}, {}, 240000);
  // The check reads the real source tree and the libraries in the build folder, so these have to
  // be built first; a folder without libraries would end in 2. On failure the findings are
  // printed.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
