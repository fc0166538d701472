// POS.DB: one row per accepted POS record on the current recording disk,
// and the searches of the text query page and the web over every disk.
//
// One mutex guards the handle. The text thread holds it to reopen and
// insert; a search holds it for its whole run. While a search holds the
// database (the searching mark) or no database is open, rows wait in a
// short queue and go in, in order, once it is given back.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "board/hx320_wrap.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/mnt_info.h"
#include "hal/root_path.h"
#include "serial/pos.h"
#include "serial/pos_internal.h"
#include "store/file_list.h"
#include "store/record_writer.h"

namespace {

struct Column {
  const char* name;
  const char* type;
};
// The order here is a rule: new tables are created from it, insert() binds its six values by
// position, and shape_table() adds the tail an older file lacks. A new column therefore goes at
// the end, with a new bind in insert() and a new kColumnCount.
constexpr Column kColumns[] = {{"item", "varchar(96)"}, {"money", "float"},   {"event", "tinyint"},
                               {"channel", "tinyint"},  {"dvr_time", "int"}, {"data_id", "bigint[unsigned]"}};
constexpr int kColumnCount = 6;
constexpr size_t kQueueMax = 63;

// Guards g_db, g_queue and g_mp. The functions ending in _locked expect the caller to hold it; it
// is not recursive, so they must not take it again.
std::mutex g_mu;
sqlite3* g_db = nullptr;
std::deque<tPosRow> g_queue;
// Atomic because both marks are read without the mutex, so asking for them does not wait behind a
// running search.
std::atomic<int> g_searching{0};
std::atomic<int> g_writing{0};
std::string g_mp;  // the recording mount point the text thread last saw

// "\040" and its kind in a mount table word.
std::string unescape(const char* w) {
  std::string out;
  for (const char* p = w; *p; ++p) {
    // A first digit of at most 3 keeps the value within one byte. "\040" gives 0<<6 | 4<<3 | 0 =
    // 32, a space. The tests stop at the first mismatch, so a backslash near the end of the word
    // does not read past its terminator.
    if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
      out += static_cast<char>((p[1] - '0') << 6 | (p[2] - '0') << 3 | (p[3] - '0'));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

std::vector<std::string> mount_points(const char* part) {
  std::vector<std::string> out;
  MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.size() >= 2) {
      std::string mp = unescape(w[1]);
      // A substring match on the unescaped path, so the caller's part decides how wide the net is:
      // "ext_" also takes in what "ext_0" does.
      if (mp.find(part) != std::string::npos) out.push_back(mp);
    }
    return false;
  });
  return out;
}

// The mount point the database goes to: want when it is a disk's, else
// the first disk's. False with none.
bool locate(const char* want, std::string* where) {
  const std::vector<std::string> mps = mount_points("ext_");
  // The wanted path must equal a mounted disk's path exactly; an empty, null or no longer mounted
  // one falls through to the first disk.
  if (want && want[0] && std::find(mps.begin(), mps.end(), want) != mps.end()) {
    *where = want;
    return true;
  }
  if (mps.empty()) {
    COM_DBG("POS.DB can't mount on any device\n");
    return false;
  }
  *where = mps.front();
  COM_DBG("DB locate = %s\n", where->c_str());
  return true;
}

std::string column_list() {
  std::string s;
  for (const Column& c : kColumns) s += std::string(s.empty() ? "" : ",") + c.name + " " + c.type;
  return s;
}

int exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    COM_DBG("SQL error: %s\n", err ? err : "?");
    sqlite3_free(err);
    return -1;
  }
  return 0;
}

// Creates the table, or adds the columns an older file lacks.
void shape_table(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // Preparing the select serves as the test for the table: it fails when there is no table pos,
  // and then the whole table is created.
  if (sqlite3_prepare_v2(db, "select * from pos LIMIT 1;", -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    exec(db, "create table pos(" + column_list() + ");");
    return;
  }
  const int have = sqlite3_column_count(st);
  sqlite3_finalize(st);
  if (have > kColumnCount) {
    COM_DBG("[%s() %d] Current DB cloumn is more : db_col=%d soft_col=%d\n", __func__, __LINE__, have, kColumnCount);
  } else if (have == kColumnCount) {
    COM_DBG("[%s() %d] DB column match : db_col=%d soft_col=%d\n", __func__, __LINE__, have, kColumnCount);
  }
  // Starts at the number of columns the file has, so a file with five gets only data_id. With six
  // or more the loop does not run.
  for (int i = have; i < kColumnCount; ++i) {
    const std::string sql = std::string("alter table pos add ") + kColumns[i].name + " " + kColumns[i].type + ";";
    if (exec(db, sql) == 0) COM_DBG("[%s() %d] ALTER CMD:%s\n", __func__, __LINE__, sql.c_str());
    else COM_DBG("[%s() %d] ALTER TABLE fail..\n", __func__, __LINE__);
  }
}

// Opens (or creates) the POS.DB of a mount point.
sqlite3* open_file(const std::string& mp) {
  const std::string board = mp + "/POS.DB";
  const std::string host = ROOT_Path(board.c_str());
  struct stat st;
  // lstat looks at the name itself, where stat would follow a link and the check below could not
  // see it.
  const bool existed = lstat(host.c_str(), &st) == 0;
  // A disk from elsewhere may carry a link in place of the file.
  if (existed && S_ISLNK(st.st_mode)) {
    COM_DBG("Can't open database: %s is a link\n", board.c_str());
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    COM_DBG("Can't open database: %s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite can hand back a handle even when opening fails, so it is closed here; closing a null
    // handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Lets a statement wait up to 2000 ms for another connection's lock on the file. POS_search_list
  // opens its own connection to each disk, possibly to the file g_db already has open.
  sqlite3_busy_timeout(db, 2000);
  shape_table(db);
  if (existed) COM_DBG("%s have exist!\n", board.c_str());
  else COM_DBG("POS_DB locate =%s\n", board.c_str());
  return db;
}

void close_locked() {
  if (!g_db) return;
  const int rc = sqlite3_close(g_db);
  if (rc == SQLITE_OK) COM_DBG("%s:Close POS DB fd OK!!!\n", __func__);
  else COM_DBG("%s:Close POS DB fd fail. rtn=%d\n", __func__, rc);
  g_db = nullptr;
}

// Drops the old handle first, then picks the disk through locate(), so a current mount point that
// is not a listed disk still ends on the first one.
int open_locked(int use_current, const char* mount_point) {
  close_locked();
  char cur[256] = "";
  if (use_current) get_cur_mp(cur);
  std::string where;
  if (!locate(use_current ? cur : mount_point, &where)) {
    // No disk: rows go to a database that keeps nothing.
    if (sqlite3_open(":memory:", &g_db) == SQLITE_OK) shape_table(g_db);
    // Reports -1 although g_db may now be the in-memory database. POS_StoreRow tests g_db and not
    // this result, so it then inserts there and does not queue.
    return -1;
  }
  g_db = open_file(where);
  return g_db ? 0 : -1;
}

int insert(sqlite3* db, const tPosRow& r) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "insert into pos values(?,?,?,?,?,?);", -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    COM_DBG("sqlite3_prepare() failed(%d) : %s\n", rc, sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return -1;
  }
  sqlite3_bind_text(st, 1, r.item, r.item_len, SQLITE_TRANSIENT);
  // A record without an amount stores NULL, which no comparison in build_query matches, so amount
  // searches pass over it; a stored 0 would match "at most 5".
  if (r.has_money) sqlite3_bind_double(st, 2, r.money);
  else sqlite3_bind_null(st, 2);
  sqlite3_bind_int(st, 3, r.event);
  sqlite3_bind_int(st, 4, r.channel);
  sqlite3_bind_int(st, 5, r.dvr_time);
  sqlite3_bind_int(st, 6, 0);
  rc = sqlite3_step(st);
  const bool done = rc == SQLITE_DONE;
  if (!done) COM_DBG("sqlite3_step() failed(%d) : %s\n", rc, sqlite3_errmsg(db));
  // After a failed step, finalize returns that same error again, so it is only logged when the
  // step had succeeded.
  if (sqlite3_finalize(st) != SQLITE_OK && done) COM_DBG("sqlite3_finalize() failed : %s\n", sqlite3_errmsg(db));
  return done ? 0 : -1;
}

void queue_row(const tPosRow& r) {
  // Checked before the push, so the queue never exceeds 63 rows: the 64th pushes out the first.
  if (g_queue.size() >= kQueueMax) {
    COM_DBG("POS row queue full: the oldest row (%d) is dropped\n", g_queue.front().dvr_time);
    g_queue.pop_front();
  }
  g_queue.push_back(r);
}

// Rows queued while the database was held go in first, in order.
void drain_locked() {
  while (!g_queue.empty()) {
    insert(g_db, g_queue.front());
    g_queue.pop_front();
  }
}

// A finished statement's rows as a table: row 0 names the columns.
struct Table {
  // One flat list, row after row: column k of row r is cells[r * cols + k]. Row 0 holds the names
  // and is not counted in rows.
  std::vector<std::string> cells;
  int cols = 0;
  int rows = 0;
};

bool parse_amount(const char* text, double* v) {
  // The field may fill all 24 bytes with no terminator, so it is copied into 25 and closed before
  // strtod reads it.
  char buf[kPosCondText + 1];
  memcpy(buf, text, kPosCondText);
  buf[kPosCondText] = 0;
  char* end = nullptr;
  errno = 0;
  *v = strtod(buf, &end);
  if (end == buf) return false;
  while (*end == ' ') ++end;
  // Only trailing blanks may follow the number: "12.50  " gives 12.5, while "12x" and an empty
  // text are refused.
  return *end == 0;
}

bool filled(const char* field) { return field[0] != 0; }
std::string field(const char* f) { return std::string(f, strnlen(f, kPosCondText)); }

// The statement with its values: each outside text is bound, never
// written into it. 1 when a condition was added, 0 for none, -1 for an
// amount that is not a number.
struct Binding {
  int kind;  // 0 int, 1 real, 2 text
  int64_t i;
  double d;
  std::string s;
};

// Each condition is added together with its values, because run_query binds them by position: the
// order in b must be the order of the question marks in sql.
int build_query(const tPosSearchCond* c, int count, std::string* sql, std::vector<Binding>* b) {
  std::string w;
  auto add = [&](const std::string& cond) { w += (w.empty() ? "" : " and ") + cond; };
  if (c->time_type) {
    add("( dvr_time between ? and ? )");
    b->push_back({0, c->start, 0, {}});
    b->push_back({0, c->end, 0, {}});
  }
  // Inside and outside need both amounts; with the second one empty the amount condition is left
  // out and the search goes on without it.
  if (filled(c->value1) && c->value_mode >= 1 && c->value_mode <= 5 &&
      (c->value_mode < 4 || filled(c->value2))) {
    double v1 = 0, v2 = 0;
    if (!parse_amount(c->value1, &v1) || (c->value_mode >= 4 && !parse_amount(c->value2, &v2))) return -1;
    static const char* const kForms[] = {" money = ?", " money >= ?", " money <= ?", "( money between ? and ? )",
                                         "( money <= ? or money >= ? )"};
    // The range check above keeps the index within 0-4. Mode 5 with 10 and 20 gives "money <= 10
    // or money >= 20", so both ends match, as they do in mode 4. The brackets keep the "or" from
    // swallowing conditions joined with "and".
    add(kForms[c->value_mode - 1]);
    b->push_back({1, 0, v1, {}});
    if (c->value_mode >= 4) b->push_back({1, 0, v2, {}});
  }
  if (c->channel > 0) {
    add(" channel = ?");
    b->push_back({0, c->channel, 0, {}});
  }
  const std::string like = " item like '%' || ? || '%'";
  const bool k1 = filled(c->item1), k2 = filled(c->item2);
  if (c->text_mode == 1 && k1) {
    add(like);
    b->push_back({2, 0, 0, field(c->item1)});
  } else if ((c->text_mode == 2 || c->text_mode == 3) && (k1 || k2)) {
    if (k1 && k2) {
      // The brackets hold the pair together when a time, amount or channel condition stands before
      // it. Mode 2 joins the two with "and", mode 3 with "or".
      add(" (" + like + (c->text_mode == 2 ? " and" : " or") + like + " )");
      b->push_back({2, 0, 0, field(c->item1)});
      b->push_back({2, 0, 0, field(c->item2)});
    } else {
      add(like);
      b->push_back({2, 0, 0, field(k1 ? c->item1 : c->item2)});
    }
  } else if (c->text_mode == 4) {
    add(" event > 0");
  }
  // With no condition nothing is written to sql, and run_query answers with an empty table instead
  // of reading the whole database.
  if (w.empty()) return 0;
  *sql = std::string(count ? "select distinct count(*) from pos where " : "select distinct event,channel,dvr_time from pos where ") +
         w + (count ? " ;" : " LIMIT " + std::to_string(kPosSearchRowLimit) + " ;");
  return 1;
}

int run_query(sqlite3* db, const tPosSearchCond* c, int count, Table* t) {
  std::string sql;
  std::vector<Binding> b;
  const int built = build_query(c, count, &sql, &b);
  if (built < 0) {
    COM_DBG("SQL error: %s\n", "the amount is not a number");
    return -1;
  }
  if (built == 0) return 0;
  COM_DBG("%s: SEARCH CMD : %s\n", __func__, sql.c_str());
  // Tested only after the criteria, so a search that asks nothing succeeds even with no database
  // open.
  if (!db) return -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    COM_DBG("SQL error: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return -1;
  }
  for (size_t i = 0; i < b.size(); ++i) {
    // SQLite numbers its parameters from 1, the vector from 0.
    const int at = static_cast<int>(i) + 1;
    if (b[i].kind == 0) sqlite3_bind_int64(st, at, b[i].i);
    else if (b[i].kind == 1) sqlite3_bind_double(st, at, b[i].d);
    else sqlite3_bind_text(st, at, b[i].s.data(), static_cast<int>(b[i].s.size()), SQLITE_TRANSIENT);
  }
  t->cols = sqlite3_column_count(st);
  // The names go in before the first step, so a query that matches nothing still leaves row 0 and
  // is told apart from one that never ran.
  for (int k = 0; k < t->cols; ++k) t->cells.emplace_back(sqlite3_column_name(st, k));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int k = 0; k < t->cols; ++k) {
      const unsigned char* v = sqlite3_column_text(st, k);
      t->cells.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
    }
    ++t->rows;
  }
  sqlite3_finalize(st);
  // An end other than SQLITE_DONE fails the whole query; rows gathered so far stay in t, and both
  // callers ignore them.
  if (rc != SQLITE_DONE) {
    COM_DBG("SQL error: %s\n", sqlite3_errmsg(db));
    return -1;
  }
  return 0;
}

// One allocation: the cell pointers, then the texts.
char** to_table(const Table& t) {
  // One slot more than there are cells, for the closing null. Cells "a" and "bc" need three
  // pointers plus 2 + 3 bytes of text. Being one block, the table is released by the single free
  // in POS_FreeTable.
  size_t bytes = (t.cells.size() + 1) * sizeof(char*);
  for (const std::string& s : t.cells) bytes += s.size() + 1;
  char** out = static_cast<char**>(malloc(bytes));
  if (!out) return nullptr;
  char* p = reinterpret_cast<char*>(out + t.cells.size() + 1);
  for (size_t i = 0; i < t.cells.size(); ++i) {
    out[i] = p;
    memcpy(p, t.cells[i].c_str(), t.cells[i].size() + 1);
    p += t.cells[i].size() + 1;
  }
  out[t.cells.size()] = nullptr;
  return out;
}

}  // namespace

int POS_OpenDB(int use_current, const char* mount_point) {
  std::lock_guard<std::mutex> hold(g_mu);
  return open_locked(use_current, mount_point);
}

int POS_CloseDB() {
  std::lock_guard<std::mutex> hold(g_mu);
  close_locked();
  return 0;
}

// Called before rows arrive, this keeps POS_StoreRow from taking the first row for a change of
// disk and reopening the database.
void pos_remember_mount_point() {
  char cur[256] = "";
  get_cur_mp(cur);
  std::lock_guard<std::mutex> hold(g_mu);
  g_mp = cur;
}

int POS_IsDbSearching() { return g_searching.load(); }
int POS_IsDbWriting() { return g_writing.load(); }
void POS_SetDbWriting(int on) { g_writing = on ? 1 : 0; }
void POS_SetDbSearching(int on) {
  // Taking the mutex waits out an insert in progress, so once this returns with the mark set,
  // POS_StoreRow queues its rows. Clearing the mark inserts nothing itself; the next stored row
  // brings the queue in.
  std::lock_guard<std::mutex> hold(g_mu);
  g_searching = on ? 1 : 0;
}

int POS_QueuedRows() {
  std::lock_guard<std::mutex> hold(g_mu);
  return static_cast<int>(g_queue.size());
}

int POS_StoreRow(const tPosRow* row) {
  if (!row) return -1;
  std::lock_guard<std::mutex> hold(g_mu);
  if (g_searching || !g_db) {
    queue_row(*row);
    return 0;
  }
  g_writing = 1;
  char cur[256] = "";
  get_cur_mp(cur);
  // The recording moved to another disk, so the database is reopened there first; rows still
  // queued go into the new disk's file too.
  if (g_mp != cur) {
    COM_DBG("Change MPT [%s] to [%s]\n", g_mp.c_str(), cur);
    g_mp = cur;
    open_locked(1, nullptr);
  }
  int rc = -1;
  if (g_db) {
    // Older rows go in before this one, which keeps the table in order of arrival.
    drain_locked();
    rc = insert(g_db, *row);
  }
  g_writing = 0;
  return rc;
}

int POS_CircularDelete(int32_t before) {
  std::lock_guard<std::mutex> hold(g_mu);
  // Refused while a search is marked, so rows do not vanish under it. A row whose time equals
  // before is kept.
  if (!g_db || g_searching) return -1;
  COM_DBG("CIRCULAR CMD:delete from pos where dvr_time < %d;\n", before);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(g_db, "delete from pos where dvr_time < ?;", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int(st, 1, before);
    rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  if (rc != SQLITE_OK) COM_DBG("SQL error: %s\n", sqlite3_errmsg(g_db));
  sqlite3_finalize(st);
  return rc == SQLITE_OK ? 0 : -1;
}

int POS_SearchDB(char*** table, int* rows, int* cols, const tPosSearchCond* cond, int count) {
  // Cleared before the arguments are checked, so after any failure a caller that passed a table
  // holds null, which POS_FreeTable accepts.
  if (table) *table = nullptr;
  if (rows) *rows = 0;
  if (cols) *cols = 0;
  if (!table || !rows || !cols || !cond) return -1;
  std::lock_guard<std::mutex> hold(g_mu);
  Table t;
  // Searches whichever database g_db has open; another disk must be opened with POS_OpenDB first.
  if (run_query(g_db, cond, count, &t) != 0) return -1;
  // Empty only when the criteria asked nothing. A search without a match returns a table holding
  // just the names, with *rows 0.
  if (t.cells.empty()) return 0;
  *table = to_table(t);
  if (!*table) return -1;
  *rows = t.rows;
  *cols = t.cols;
  return 0;
}

void POS_FreeTable(char** table) {
  if (!table) return;
  COM_DBG("%s:Free POS table.\n", __func__);
  free(table);
}

int POS_CmpDescending(const void* a, const void* b) {
  const int32_t x = static_cast<const tPosListEntry*>(a)->time, y = static_cast<const tPosListEntry*>(b)->time;
  // Compared and not subtracted, since the difference of two 32-bit times can overflow. Times 100
  // and 200 give 1, which puts the newer one first.
  return x < y ? 1 : x > y ? -1 : 0;
}

int POS_search_list(tPosListEntry** list, int* count, const tPosSearchCond* cond) {
  if (!list || !count || !cond) return -1;
  int32_t first = 0, last = 0;
  POS_BoardOps()->playback_get_time_range(&first, &last);
  if (const int days = DVR_GetDataKeepDays(); days > 0) {
    // Raises the span to the days kept: 7 days put the floor at now - 604800 s. If the whole span
    // is older, both ends land on the floor and no row passes the test below.
    const int32_t floor = static_cast<int32_t>(CLK_Time(nullptr)) - days * 86400;
    if (first < floor) first = floor;
    if (last < floor) last = floor;
  }
  const std::vector<std::string> disks = mount_points("ext_0");
  // Tests and sets the mark in one step, so of two searches only one goes on. It stands before the
  // lock so that the other gets its 2 at once, with list and count untouched.
  if (g_searching.exchange(1)) return 2;
  std::lock_guard<std::mutex> hold(g_mu);
  // Entries already in *list are kept and the matches appended, so *count must be true for the
  // block passed in, and that block must come from malloc or realloc.
  int result = 0, n = *count > 0 && *list ? *count : 0;
  for (const std::string& mp : disks) {
    sqlite3* db = open_file(mp);
    Table t;
    const int rc = db ? run_query(db, cond, 0, &t) : -1;
    sqlite3_close(db);
    COM_DBG("%s nrow=%d \n", mp.c_str(), t.rows);
    // A disk that cannot be opened or searched counts like one without matches: the others are
    // still read and the result stays as it was.
    if (rc != 0 || t.rows == 0) continue;
    // The query's LIMIT stops at this number, so reaching it means there may be more. This disk's
    // rows are left out; those of earlier disks stay, unsorted.
    if (t.rows >= kPosSearchRowLimit) {
      result = 1;
      break;
    }
    // Makes room for every row, though the time test may drop some; n counts the slots used. *list
    // changes only on success, so after a failure the old block is still valid and the caller's to
    // free.
    auto* grown = static_cast<tPosListEntry*>(realloc(*list, sizeof(tPosListEntry) * static_cast<size_t>(n + t.rows)));
    if (!grown) {
      COM_DBG("realloc fail!\n");
      result = -1;
      break;
    }
    *list = grown;
    for (int r = 1; r <= t.rows; ++r) {
      // Row 2 of 3 columns starts at cell 6. The cells follow the select in build_query: event,
      // channel, dvr_time.
      const std::string* row = &t.cells[static_cast<size_t>(r * t.cols)];
      time_t when = atol(row[2].c_str());
      // Both ends are excluded. The test comes before the offset is applied, because first and
      // last are compared with the times as stored.
      if (when <= first || when >= last) continue;
      DVR_Apply_time_offset(&when);
      tPosListEntry e{};
      e.time = static_cast<int32_t>(when);
      e.channel = static_cast<uint8_t>(atoi(row[1].c_str()));
      e.event = static_cast<uint8_t>(atoi(row[0].c_str()));
      (*list)[n++] = e;
    }
    COM_DBG("%d:list_idx=%d\n", __LINE__, n);
  }
  if (result == 0 && n > 0) qsort(*list, static_cast<size_t>(n), sizeof(tPosListEntry), POS_CmpDescending);
  *count = n;
  g_searching = 0;
  // Brings in rows that were queued while the mark was set; the mutex is still held, so no newer
  // row can get ahead of them.
  if (g_db) drain_locked();
  return result;
}
