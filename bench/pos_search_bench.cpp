// The text query's search (POS_SearchDB) on a POS.DB of 1,000,000 rows,
// against the same query run by the sqlite3 shell on the same file; the
// ratio of the two times is the figure to watch.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "serial/pos.h"
#include "store/record_writer.h"

namespace {

const char* kQuery =
    "select distinct event,channel,dvr_time from pos where ( money between 10 and 20 ) and "
    "item like '%TOTAL%' LIMIT 32768 ;";

// A root with one disk in the mount table and its POS.DB filled by the shell.
const std::string& Root() {
  static std::string root = [] {
    char tmpl[] = "/tmp/posbench-XXXXXX";
    std::string d = mkdtemp(tmpl);
    const std::string disk = d + "/ext_000";
    (void)!system(("mkdir -p " + disk + " " + d + "/proc").c_str());
    FILE* f = fopen((d + "/proc/mounts").c_str(), "w");
    fprintf(f, "/dev/sdb1 /ext_000 ext3 rw 0 0\n");
    fclose(f);
    const std::string fill =
        "sqlite3 " + disk + "/POS.DB \"create table pos(item varchar(96),money float,event tinyint,channel "
        "tinyint,dvr_time int,data_id bigint[unsigned]); with recursive n(i) as (select 1 union all select i + 1 "
        "from n where i < 1000000) insert into pos select case i % 7 when 0 then 'TOTAL ' || (i % 40) || '.50' "
        "else 'ITEM ' || i end, i % 40 + 0.5, i % 13 = 0, i % 16 + 1, 1700000000 + i, 0 from n;\"";
    if (system(fill.c_str()) != 0) abort();
    static std::string keep = d;
    atexit([] { (void)!system(("rm -rf " + keep).c_str()); });
    return d;
  }();
  return root;
}

// One run of the same query by the sqlite3 shell, in ms (the best of three).
double ShellMs() {
  const std::string cmd = "sqlite3 " + Root() + "/ext_000/POS.DB \"" + kQuery + "\" > /dev/null";
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) return 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

void BM_PosSearchDB(benchmark::State& state) {
  ROOT_Set(Root());
  set_cur_mp("/ext_000");
  if (POS_OpenDB(0, "/ext_000") != 0) state.SkipWithError("open failed");
  tPosSearchCond c{};
  c.text_mode = 1;
  strcpy(c.item1, "TOTAL");
  c.value_mode = 4;
  strcpy(c.value1, "10");
  strcpy(c.value2, "20");
  int64_t rows_seen = 0;
  const double shell_ms = ShellMs();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    char** table = nullptr;
    int rows = 0, cols = 0;
    if (POS_SearchDB(&table, &rows, &cols, &c, 0) != 0) state.SkipWithError("search failed");
    rows_seen = rows;
    POS_FreeTable(table);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["rows"] = static_cast<double>(rows_seen);
  // Above 1 the search is slower than the shell on the same file.
  if (shell_ms > 0 && state.iterations() > 0)
    state.counters["ratio_to_shell"] = ms / static_cast<double>(state.iterations()) / shell_ms;
  POS_CloseDB();
}

void BM_Sqlite3Shell(benchmark::State& state) {
  const std::string cmd = "sqlite3 " + Root() + "/ext_000/POS.DB \"" + kQuery + "\" > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
}

BENCHMARK(BM_PosSearchDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Shell)->Unit(benchmark::kMillisecond);

}  // namespace
