/*
 * Builds the list pages of the web interface: recorded files with their lock state, units found on
 * the LAN, accounts, the POS text search and the system log. The caller is identified, by session
 * or as a Digest user, before any data is fetched; the rows then become an HTML table or plain
 * text. The text search keeps its result between requests in g_text, one entry per session slot,
 * so START has to come before NEXT or PRE, and FREE or RMT_FreeTextLists gives the memory back.
 * Most sources are called through g_ops, which tests can replace.
 */
#include "common/text_util.h"
#include "web/rmt_lists.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "common/syslog_text.h"
#include "common/system_log.h"
#include "core/net_services.h"
#include "core/user_priv.h"
#include "serial/pos.h"
#include "store/calendar.h"
#include "store/file_list.h"
#include "ui/opt_index.h"
#include "web/rmt_config.h"
#include "web/http_page_text.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

// Filled by position, so the order must follow the members of tRmtListOps.
const tRmtListOps kDefaults = {POS_search_list, DVR_DiscoverNetDevices, system_log_get, system_log_get_num,
                               playback_get_file_nodes};
tRmtListOps g_ops = kDefaults;

constexpr const char* kAccessDeny = "<html><body>Access Deny!</body></html>";
constexpr const char* kAuthTitle = "<HTML><TITLE>Authertication Error</TITLE><BODY>\r\n";

// Reads a decimal number and falls back to dflt for null, empty, non-numeric or overflowing text.
// Trailing characters are ignored: "12abc" gives 12, "abc" gives dflt.
long num(const char* text, long dflt) {
  if (!text || !*text) return dflt;
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno || end == text) return dflt;
  return v;
}

// The rank of the caller: the session's for the "m" URLs (-1 after the
// error page), else the Digest user's.
int list_rank(MaRequest* rq, const char* path) {
  if (path && path[0] == '/' && path[1] == 'm') {
    // getAuthID works on the shared session table, so it runs under the lock. The lock is released
    // before the error page is written, so a slow client does not hold up the other sessions.
    pthread_mutex_lock(&gRMT.lock);
    int rank = 0;
    const int slot = getAuthID(rq, &rank);
    pthread_mutex_unlock(&gRMT.lock);
    if (slot == kRmtNoSlot) {
      RMT_WriteAuthError(rq);
      return -1;
    }
    return rank;
  }
  return RMT_DigestRank(rq);
}

// A negative rank, meaning no accepted user, is refused here before the privilege check sees it.
bool menu_allowed(const char* caller, int rank, int opt) {
  return rank >= 0 && DVR_CheckMenuItemPriv(caller, rank, GetOptPtr(opt)) == 0;
}

// Formats the time as UTC with no zone or daylight shift; 0 gives "1970/01/01 00:00:00".
std::string utc_text(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char out[32];
  strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S", &tm);
  return out;
}

// A fixed-size field that may fill its bytes without a NUL.
std::string field(const char* text, size_t cap) { return std::string(text, strnlen(text, cap)); }

// ---- the POS text search, one per session slot (its slot mutex)
struct TextSearch {
  // Owned by this entry and released with free, so whatever is stored here must come from malloc.
  tPosListEntry* list = nullptr;
  int count = 0;
  // One past the highest index on the current page. Pages are written from high index to low, so
  // this is where the next page's rows end, not where they start.
  int page_end = 0;
  // What POS_search_list returned; text_page turns 1 and 2 into messages instead of rows.
  int result = 0;
};
TextSearch g_text[kRmtMaxSlots];

// Resetting the whole entry clears the pointer as well, so a second call frees null, which does
// nothing.
void free_text(TextSearch& t) {
  free(t.list);
  t = TextSearch{};
}

}  // namespace

tRmtListOps* RMT_ListOps() { return &g_ops; }
void RMT_ResetListOps() { g_ops = kDefaults; }

void getDataProtectList(MaRequest* rq, const char*, const char* path, const char*) {
  const int rank = list_rank(rq, path);
  // On an "m" URL list_rank has already written the error page, so nothing may follow it. A Digest
  // caller without a rank goes on to menu_allowed and gets the deny page there.
  if (path && path[1] == 'm' && rank < 0) return;
  if (!menu_allowed("getDataProtectList", rank, kOptDataProtection)) {
    maWriteStr(rq, kAccessDeny);
    return;
  }
  // Starts null so that the free at the end is harmless when the call delivers no list.
  file_db_node* nodes = nullptr;
  const int n = g_ops.playback_get_file_nodes(0, 0, 0, &nodes);
  char header[48];
  // A negative result is reported as 0 files, and the loop below then runs zero times. The count
  // goes out as a response header, so it is set before the first body text.
  snprintf(header, sizeof header, "DataCount: %d", n < 0 ? 0 : n);
  maSetHeader(rq, header, 0);
  maWriteStr(rq,
             "<html><body><table border=\"1\"><tr><td class=\"hide\" title=\"ID\">StartFileNo</td><td>Date Time</td>"
             "<td>Event</td><td title=\"STR(0,1)[NO|YES]\">Lock</td></tr>");
  for (int i = 0; i < n; ++i) {
    const file_db_node& f = nodes[i];
    maWriteFmt(rq, "<tr><td>%llu</td><td>%s</td><td>%s</td><td>%d</td></tr>",
               static_cast<unsigned long long>(f.main_db.start_file_no), utc_text(f.main_db.start_time).c_str(),
               f.main_db.event_flag ? "YES" : "NO", f.flags & kNodeLocked ? 1 : 0);
  }
  maWriteStr(rq, "</table></body></html>");
  free(nodes);
}

void getUPnP(MaRequest* rq, const char*, const char* path, const char*) {
  // The login and the right first: a search of the LAN takes seconds, and
  // is nobody's to start without them.
  const int rank = list_rank(rq, path);
  if (path && path[1] == 'm' && rank < 0) return;
  if (!menu_allowed("getUPnP", rank, kOptDeviceSearch)) {
    maWriteStr(rq, kAccessDeny);
    return;
  }
  UnitInfo* units = nullptr;
  const int n = g_ops.DVR_DiscoverNetDevices(3, &units);
  // The number of units found, before LIMIT and the filter; the header and the title both show
  // this one.
  const int total = n < 0 ? 0 : n;
  char header[48];
  snprintf(header, sizeof header, "TotalCount: %d", total);
  maSetHeader(rq, header, 0);
  maWriteStr(rq, "<html><body>");
  // Zero, a negative number or unreadable text means no limit.
  const long limit = num(RMT_GetVar(rq, "LIMIT", "0"), 0);
  char filter[32];
  // Longer filters are cut to 31 characters plus the terminator.
  snprintf(filter, sizeof filter, "%s", RMT_GetVar(rq, "Filter", ""));
  maWriteFmt(rq,
             "UPnP List (total_cnt = %d)<table border=1><tr><td class=\"hide\">Idx</td><td>Brand</td><td>Model</td>"
             "<td name=\"%s\">IP</td></tr>",
             total, "Hostname/IP");
  long shown = 0;
  // LIMIT counts the rows written, not the units looked at. With 10 units, LIMIT 2 and a filter
  // that fits units 3, 5 and 8, the loop stops after unit 5, and the first column shows 3 and 5.
  for (int i = 0; i < total && (limit <= 0 || shown < limit); ++i) {
    // The filter matches the row as written; the texts the devices on the
    // LAN sent go in as text.
    std::string row = "<tr><td>" + std::to_string(i + 1) + "</td>";
    // Each text travels with the size of its array, which bounds how much of it is read.
    for (const auto& [text, cap] : {std::pair<const char*, size_t>{units[i].model, sizeof units[i].model},
                                    {units[i].proj, sizeof units[i].proj}, {units[i].ip, sizeof units[i].ip}}) {
      row += "<td>";
      COM_AppendHtmlText(&row, text, cap);
      row += "</td>";
    }
    row += "</tr>";
    // Case is ignored and the number cell is part of the text searched. An empty filter keeps
    // every row.
    if (filter[0] && !strcasestr(row.c_str(), filter)) continue;
    maWriteStr(rq, row.c_str());
    ++shown;
  }
  maWriteStr(rq, "</table></body></html>");
  free(units);
}

void getAccountInfo(MaRequest* rq, const char*, const char*, const char*) {
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  pthread_mutex_unlock(&gRMT.lock);
  if (slot == kRmtNoSlot) {
    maWriteStr(rq, kAuthTitle);
    RMT_WriteAuthError(rq);
    return;
  }
  // A valid session is not enough: ranks below 99 get the refusal page.
  if (rank < kRmtAdminRank) {
    maWriteStr(rq, kAuthTitle);
    maWriteStr(rq, "<H2>Only Admin account has privilege to access this command</H2>\r\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  maWriteStr(rq,
             "<HTML><TITLE>Account Information</TITLE><BODY>\r\n<TABLE border=\"1\">\r\n"
             "<TR><TD>Account</TD><TD>Password</TD><TD>Level</TD></TR>");
  // The user records are read in place from the configuration block, not copied.
  const auto* users = reinterpret_cast<const tUserRecord*>(pCfg->raw + kCfgUsers);
  for (int i = 0; i < 15 && i < kCfgUserCount; ++i) {
    // One byte longer than the field, because a name may fill it without a NUL; the precision in
    // the format stops the copy at the field's end.
    char name[sizeof users[i].name + 1];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof users[i].name), users[i].name);
    // Skips unused records and names whose rank is 0 or less.
    if (!name[0] || DVR_GetUserPriv(name, nullptr) <= 0) continue;
    // Passwords never leave the unit.
    maWriteFmt(rq, "<TR><TD>%s</TD><TD>%s</TD><TD>%d</TD></TR>", field(name, sizeof name).c_str(), "********",
               users[i].level);
  }
  maWriteStr(rq, "</TABLE>\r\n</BODY></HTML>\r\n\r\n");
}

// Leaves every slot as if it had never searched, so calling it again does no harm.
void RMT_FreeTextLists() {
  for (int i = 0; i < kRmtMaxSlots; ++i) free_text(g_text[i]);
}

// Returns -1 for a slot out of range, while 0 is what a slot without a search gives.
int RMT_TextPageEnd(int slot) { return slot >= 0 && slot < kRmtMaxSlots ? g_text[slot].page_end : -1; }

namespace {

// The request's condition; key names may carry a leading "START".
const char* cond_var(MaRequest* rq, const char* name) {
  const char* v = RMT_GetVar(rq, name, nullptr);
  if (v) return v;
  std::string k = std::string("START") + name;
  return RMT_GetVar(rq, k.c_str(), nullptr);
}

void read_cond(MaRequest* rq, tPosSearchCond* c) {
  // Clears everything first, so a field the request does not set is zero.
  memset(c, 0, sizeof *c);
  auto byte = [&](const char* name) { return static_cast<uint8_t>(num(cond_var(rq, name), 0)); };
  c->text_mode = byte("Type");
  c->value_mode = byte("ValueType");
  c->time_type = byte("TimeType");
  c->channel = static_cast<int8_t>(num(cond_var(rq, "CH"), 0));
  auto text = [&](char* out, const char* name) {
    const char* v = cond_var(rq, name);
    // Cuts the text to kPosCondText - 1 characters and always terminates it. Every field passed as
    // out must therefore hold kPosCondText bytes.
    snprintf(out, kPosCondText, "%s", v ? v : "");
  };
  text(c->item1, "Item1");
  text(c->item2, "Item2");
  text(c->value1, "Value1");
  text(c->value2, "Value2");
  // These times are taken as they are, without zone or daylight correction. One of the two is
  // enough to choose this way, and the other then becomes 0.
  if (cond_var(rq, "StartReal") || cond_var(rq, "EndReal")) {
    c->start = static_cast<int32_t>(num(cond_var(rq, "StartReal"), 0));
    c->end = static_cast<int32_t>(num(cond_var(rq, "EndReal"), 0));
    return;
  }
  // Displayed times to UTC: the zone, then each time's own shift.
  for (auto [name, out] : {std::pair{"Start", &c->start}, std::pair{"End", &c->end}}) {
    time_t t = static_cast<time_t>(num(cond_var(rq, name), 0));
    DVR_RemoveTimeZoneOffset(&t);
    // The daylight lookup gets the time with the zone already removed, so this line has to stay
    // after the one above.
    t -= DVR_GetDstOffset(t, nullptr);
    *out = static_cast<int32_t>(t);
  }
}

// Runs with the slot mutex held, as it reads the list and corrects page_end for the next request.
void text_page(MaRequest* rq, TextSearch& t, uint32_t mask) {
  // NEXT moves page_end without looking at the count. With pages of 20 and 45 entries, NEXT from
  // 40 asks for 60 and is cut to 45, which shows index 44 down to 25.
  if (t.page_end > t.count) t.page_end = t.count;
  // Going back past the start returns to the first page: with the same numbers, PRE from 5 gives
  // -15, which becomes 20. A list shorter than a page is shown whole.
  if (t.page_end < 0) t.page_end = t.count >= kRmtTextPage ? kRmtTextPage : t.count;
  if (t.result == 1) {
    maWriteStr(rq, "Lists on single HDD over than POS_LIST_LIMIT");
    gRMT.event_list = 0;
    return;
  }
  if (t.result == 2) {
    maWriteStr(rq, "SQL is opening!");
    gRMT.event_list = 0;
    return;
  }
  if (t.page_end == 0) {
    maWriteStr(rq, "No data in DVR!");
    gRMT.event_list = 0;
    return;
  }
  const int first = t.page_end - kRmtTextPage < 0 ? 0 : t.page_end - kRmtTextPage;
  // Row numbers rise while the index falls. With page_end 40 and pages of 20 they start at 21 for
  // index 39. Entries dropped by the channel mask use up no number.
  int row = first + 1;
  for (int i = t.page_end - 1; i >= first; --i) {
    const tPosListEntry& e = t.list[i];
    // The range test must come before the shift, since shifting a 32-bit value by less than 0 or
    // more than 31 is undefined.
    if (e.channel < 1 || e.channel > 32 || !(mask & (1u << (e.channel - 1)))) continue;
    int outside = 0;
    const int shift = DVR_GetDstOffset(e.time, &outside);
    maWriteFmt(rq, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td><tr>\r\n", outside, row++,
               e.time + shift, e.channel, i, e.event);
    gRMT.event_list = 1;
  }
}

}  // namespace

void getText(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  uint32_t mask = 0;
  // Channel n sets bit n - 1, so ch[1] and ch[3] give 0x5. The limit of 32 is the width of the
  // mask.
  for (int n = 1; n <= gRMT.channels && n <= 32; ++n) {
    char name[16];
    snprintf(name, sizeof name, "ch[%d]", n);
    if (num(RMT_GetVar(rq, name, "0"), 0) != 0) mask |= 1u << (n - 1);
  }
  // No channel chosen means all of them.
  if (!mask) mask = ~0u;
  maWriteStr(rq, "<BODY><HTML>\r\n<table border=\"1\" >\r\n");
  maWriteStr(rq, "<tr><td>S/W</td><td>No.</td><td>Date/Time</td><td>Channel</td><td>Index</td><td>EXC.</td></tr>\r\n");
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtAuthError);
    maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
    return;
  }
  // The id is kept to recognise the session later, because the slot may change hands while no lock
  // is held.
  char id[sizeof gRMT.state[0].sessionId];
  memcpy(id, gRMT.state[slot].sessionId, sizeof id);
  pthread_mutex_unlock(&gRMT.lock);

  // A search waits on the database: it runs with no lock held.
  const bool start = strncmp(q, "START", 5) == 0;
  tPosListEntry* found = nullptr;
  int found_count = 0, result = 0;
  if (start) {
    tPosSearchCond cond;
    read_cond(rq, &cond);
    result = g_ops.POS_search_list(&found, &found_count, &cond);
    // A failed search counts as an empty list, so no row of it is read; the pointer is still
    // released like any other.
    if (result < 0) found_count = 0;
  }

  // The slot mutex is taken while the session lock is held, and that lock is then dropped, so
  // paging blocks only this slot. Code that needs both must take them in this order, or two
  // threads can deadlock.
  pthread_mutex_lock(&gRMT.lock);
  RMT_Session& s = gRMT.state[slot];
  pthread_mutex_lock(&s.mutex);
  pthread_mutex_unlock(&gRMT.lock);
  TextSearch& t = g_text[slot];
  // The session may have ended, or its slot gone to another login, during the search. The result
  // then belongs to nobody and is freed here instead of being stored in someone else's slot.
  if (strncmp(s.sessionId, id, sizeof id) != 0 || s.closing) {
    pthread_mutex_unlock(&s.mutex);
    free(found);
    maWriteStr(rq, kRmtAuthError);
    maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
    return;
  }
  if (strncmp(q, "FREE", 4) == 0) {
    free_text(t);
    pthread_mutex_unlock(&s.mutex);
    return;
  }
  if (start) {
    // The old list goes first, then the slot takes over the new one; found must not be freed after
    // this point.
    free_text(t);
    t.list = found;
    t.count = found_count;
    t.result = result;
    // May exceed the count; text_page cuts it down.
    t.page_end = kRmtTextPage;
  } else if (strncmp(q, "NEXT", 4) == 0) {
    t.page_end += kRmtTextPage;
  } else if (strncmp(q, "PRE", 3) == 0) {
    t.page_end -= kRmtTextPage;
  }
  // A query with none of the command words shows the current page again, with this request's
  // channels. The mutex stays held while writing, so a FREE on the same slot cannot release the
  // list under it.
  text_page(rq, t, mask);
  pthread_mutex_unlock(&s.mutex);
  maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
}

void getLog(MaRequest* rq, const char*, const char*, const char*) {
  const int rank = RMT_DigestRank(rq);
  if (!menu_allowed("getLog", rank, kOptSystemLog)) {
    maWriteStr(rq, kAccessDeny);
    return;
  }
  const int count = g_ops.system_log_get_num();
  char header[48];
  snprintf(header, sizeof header, "LogCount: %d", count);
  maSetHeader(rq, header, 0);
  const char* format = RMT_GetVar(rq, "FORMAT", "RAW");
  // Only the first four letters count here, in either case, while READABLE must match in full. Any
  // other value gives the raw text form.
  const bool html = strncasecmp(format, "HTML", 4) == 0;
  const bool readable = !html && strcasecmp(format, "READABLE") == 0;
  long limit = num(RMT_GetVar(rq, "LIMIT", "0"), 0);
  // A negative LIMIT stays as it is, and the loop then writes no entries.
  if (limit == 0 || limit > count) limit = count;
  if (html || readable) maWriteStr(rq, "<html><body>");
  if (html) {
    StateDesc* sd = gRMT.sd ? gRMT.sd : DVR_GetStateDesc();
    const int64_t start = sd->start_time, now = time(nullptr);
    maWriteFmt(rq, "Startup Time : [%s](%ld)<br>", utc_text(start).c_str(), static_cast<long>(start));
    maWriteFmt(rq, "Current Time : [%s](%ld)<br>", utc_text(now).c_str(), static_cast<long>(now));
    // The recorder keeps no record-restart count yet.
    maWriteFmt(rq, "Rec restart cnt : [%d]<br><hr>", 0);
  }
  if (html || readable)
    maWriteFmt(rq,
               "System Logs (total_cnt = %d)<table border=1><tr><td>ID</td><td>Date</td><td>Time</td><td>Code</td>"
               "<td>Value</td></tr>",
               count);
  else
    maWriteStr(rq, "System Logs<BR>     ID       Date       Time      Code        Value<BR>");
  for (long i = 0; i < limit; ++i) {
    tSysLogEntry e;
    // An entry that cannot be read ends the list, so fewer rows than LogCount may follow.
    if (g_ops.system_log_get(static_cast<int>(i), &e) != 0) break;
    tSysLogListItem it{};
    Syslog_ConvertSyslogToListItemStr(&e, &it);
    // Stops at the field's size, as the converted fields are not assumed to end with a NUL.
    auto s = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
    const std::string a = s(it.source, sizeof it.source), b = s(it.date, sizeof it.date),
                      c = s(it.time, sizeof it.time), d = s(it.name, sizeof it.name),
                      v = s(it.value, sizeof it.value);
    if (html || readable)
      maWriteFmt(rq, "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>", a.c_str(), b.c_str(),
                 c.c_str(), d.c_str(), v.c_str());
    else
      maWriteFmt(rq, "%10s %8s %10s %10s %s<BR>", a.c_str(), b.c_str(), c.c_str(), d.c_str(), v.c_str());
  }
  if (html || readable) maWriteStr(rq, "</table></body></html>");
}
