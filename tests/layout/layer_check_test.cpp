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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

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
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::vector<std::string> want = {
      "src/common/relative.cpp:1: include \"../core/engine.h\" runs upward (folder common may not include core)",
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

TEST(LayerCheck, AMissingTableIsAnErrorNotAPass) {
  testutil::TempDir tree;
  ASSERT_TRUE(testutil::WriteFile(tree / "src/common/a.cpp", "#include \"core/b.h\"\n"));
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, tree.path()});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
}

TEST(LayerCheck, TheTreeKeepsItsLayers) {
  testutil::RunResult r = testutil::Run({"/usr/bin/python3", kScript, DVR_SOURCE_DIR});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
