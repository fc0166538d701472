// A menu tree the core's tests build from the shared records: the Main Menu
// and its pages, the five port pages and every item the option-table
// builders name, each with a value range.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/menu_options.h"

namespace opt_tree {

constexpr uint32_t P = kOptSubmenu, V = kOptValue;

// One line of the menu description, which Build turns into a record. The order of the rows matters
// twice: it sets the order of the children under a page and the order in which automatic ids are
// handed out.
struct Row {
  int id;      // kAuto: the next free index
  int parent;  // the id of the parent; -1 a root
  uint32_t kind;
  const char* name;
  int max;     // value items: the range is 0-max
  // How many value words the item uses. It must not exceed 32, the words Build sets aside for each
  // record; "Audio Association" uses all 32, one for each channel.
  int count = 1;
};

// Pages by id; their items are numbered from kFirstAuto.
enum : int {
  // These ids must stay distinct from each other, from the plain numbers in rows() and from 40-44,
  // which the port submenus take. Build indexes records by id, so a repeated id would make the
  // later record replace the earlier one there.
  kRoot = 0, kMainMenu = 4, kSystem = 20, kMonitor = 21, kCamera = 22, kRecord = 23,
  kNetwork = 24, kEvent = 25, kPos = 26, kShutdown = 27, kVideoExport = 422,
  kModem = 30, kSms = 31, kGps = 32, kPosInput = 33, kMobile = 34,
  kIpCam = 35, kSched = 36,
};
// Automatic ids start here and step over the ones that rows claim for themselves, so they run 243,
// 244, 246, because 245 is taken by a "Model" item.
constexpr int kFirstAuto = 243;
// Has the same value as the parent of a root, but the two never meet, since one stands in the id
// field and the other in the parent field.
constexpr int kAuto = -1;

// The texts have to equal the labels the option-table builders search for. A test that collects
// records by label would find none for a text that differs, and its loop would then check nothing.
const char* const kPortItems[4] = {"Serial Port", "USB Port-Front", "USB Port-Rear Top",
                                   "USB Port-Rear Bottom"};

// Lists the rows with fixed ids first, then the port pages, then the bulk of the items. A new row
// with an automatic id shifts the automatic ids after it, so a test that needs a record by number
// should give that record a fixed id. A parent may stand after its children, as Build links only
// when all records exist.
inline std::vector<Row> rows() {
  std::vector<Row> r = {
      {kRoot, -1, P, "Live (Root)", 0},
      {4, kRoot, P, "Main Menu", 0},
      {kSystem, kMainMenu, P, " System Setup", 0},
      {kMonitor, kMainMenu, P, " Monitor Setup", 0},
      {kCamera, kMainMenu, P, " Camera Setup", 0},
      {kVideoExport, kMainMenu, P, "Video Export", 0},
      {kRecord, kMainMenu, P, " Record Setup", 0},
      {kNetwork, kMainMenu, P, " Network Setup", 0},
      {kEvent, kMainMenu, P, " Event Setup", 0},
      {kPos, kMainMenu, P, "POS Setup", 0},
      {kShutdown, kMainMenu, P, " Shutdown", 0},
      {182, kCamera, V, "IP Camera Support", 32},
      {188, kMonitor, V, "Simultaneous Output", 3},
      {375, kCamera, V, "Motion Detect", 7},
      {379, kCamera, V, "Sensitivity", 9},
      {kModem, kNetwork, P, "Modem Setup", 0},
      {kSms, kNetwork, P, "SMS Setup", 0},
      {kGps, kSystem, P, "GPS Setup", 0},
      {kPosInput, kPos, P, "Input Setup", 0},
      {kMobile, kNetwork, P, "Mobile Internet Setup", 0},
      {kIpCam, kCamera, P, "IP Camera Setup", 0},
      {kSched, kRecord, P, "Schedule Setup", 0},
      // Labels that two records carry, at the indices the builders address.
      {420, kSystem, P, "System Log", 0},
      {556, kSystem, P, "System Log", 0},
      {38, kSystem, P, "Password", 0},
      {224, kIpCam, V, "Password", 0},
      {202, kCamera, V, "Dome Protocol", 10},
      {203, kCamera, V, "Dome Protocol", 10},
      {221, kIpCam, V, "Model", 23},
      {245, kIpCam, V, "Model", 0},
      {323, kRecord, V, "Estimated Rec Days", 0},
      {545, kRecord, V, " ", 0},
      {546, kRecord, V, "Estimated Rec Days", 0},
  };
  // Port pages: a port submenu with the four port items, services 0-5.
  const std::pair<int, const char*> port_pages[] = {{kModem, "Dial Port Selection"},
                                                    {kSms, "Port Selection"},
                                                    {kGps, "Port Selection"},
                                                    {kPosInput, "Port Selection"},
                                                    {kMobile, "Port Selection"}};
  // The five submenus take 40 to 44, clear of the fixed ids 38 and below and of those from 182 up.
  int sub = 40;
  for (const auto& [page, label] : port_pages) {
    r.push_back({sub, page, P, label, 0});
    // Five pages with four items use up the first twenty automatic ids, 243, 244 and 246-263, so
    // "Alarm Out", the first of the items below, gets 264.
    for (const char* item : kPortItems) r.push_back({kAuto, sub, V, item, 5});
    ++sub;
  }
  // Leaves out the id and the kind, because these items all are value items with an automatic id.
  // A max of 0 means that 0 is the only value in the range.
  struct Item { int parent; const char* name; int max; int count = 1; };
  const Item items[] = {
      {kEvent, "Alarm Out", 15}, {kNetwork, "LAN Select", 4}, {kRecord, "Preset Config", 10},
      {kRecord, "Record Format", 2}, {kNetwork, "Wireless Network Setup", 1},
      {kMonitor, "Main Monitor Output Select", 3}, {kSystem, "User1 Password", 0},
      {kSystem, "Admin1 Password", 0}, {kSystem, "User2 Password", 0},
      {kSystem, "Admin2 Password", 0}, {kSystem, "User3 Password", 0},
      {kSystem, "Admin3 Password", 0}, {kSched, "Night Time End", 0},
      {kSched, "Day Time End", 0}, {kSystem, "Export Format", 2},
      {kNetwork, "Email Attachment", 1}, {kSystem, "Load Factory Password", 0},
      {kSystem, "Language", 25}, {kSystem, "Purge Data", 0}, {kRecord, "qoRecord Setup", 0},
      {kSystem, "Search by Text", 0}, {kRecord, "Avail. Rec Time", 0},
      {kNetwork, "qoDDNS", 0}, {kNetwork, "Alert Notification Setup", 0},
      {kSystem, "Software Upgrade Via Internet", 0}, {kNetwork, "DDNS Setup", 0},
      {kSystem, "User Interface", 1}, {kNetwork, "NAS Devices", 0},
      {kNetwork, "3rd Party NAS Devices", 0}, {kNetwork, "NAS ID", 0},
      {kEvent, "Deterrent-Day", 1}, {kEvent, "Deterrent-Night", 1},
      {kEvent, "Deterrent-Weekend", 1}, {kEvent, "Digital Deterrent", 1},
      {kEvent, "Deterrent Sched.", 1}, {kEvent, "Export Deterrent", 0},
      {kEvent, "Import Deterrent", 0}, {kEvent, "Relay Output2 Setup", 0}, {kRecord, "Record re-activation", 1},
      {kRecord, "Schedule Record", 1}, {kRecord, "QuickRecord Setup", 0},
      {kSched, "Night Schedule", 0}, {kSystem, "Auto Key Lock", 1},
      {kCamera, "IP Dome Protocol", 10},
      {kEvent, "Alarm Out Inversion", 1}, {kEvent, "External Enable", 1},
      {kNetwork, "Bandwidth Throttle", 1}, {kNetwork, "Network Address", 0},
      {kNetwork, "DNS2", 0}, {kNetwork, "Remote ID", 0}, {kCamera, "PTZ Setup", 0},
      {kCamera, "Adjust Video", 0}, {kSystem, "Upgrade", 0}, {kNetwork, " IP Advanced", 0},
      {kRecord, "Record Mode", 5}, {kCamera, "Per Camera Config", 0},
      {kMonitor, "Matrix View", 1}, {kEvent, "Matrix View Event Setup", 0},
      {kCamera, "Camera Select", 31}, {kMonitor, "Channel Select", 31},
      {kSystem, "Finalize Disc", 0}, {kSystem, "CD Source", 1},
      {kGps, "Load WayPoint List", 0}, {kGps, "Current WayPoint List", 0},
      {kGps, "Show WayPoint Info", 1}, {kNetwork, "Router Setting", 0},
      {kCamera, "Transcoder", 1}, {kCamera, "Transcoder Resolution", 2},
      {kCamera, "Transcoder Format", 2}, {kRecord, "Total PPS", 0},
      {kSystem, "Calibrate Touch Screen", 0}, {kSystem, "FPGA Upgrade Via Local Device", 0},
      {kMonitor, "Split Mode Audio", 1},
      {kCamera, "Covert/Privacy Mask", 1}, {kCamera, "Privacy Mask Select", 0},
      {kSystem, "Smart Search", 0}, {kMonitor, "Live Display Mode", 1},
      {kNetwork, "DDNS Account", 0}, {kNetwork, "DDNS Password", 0},
      {kNetwork, "Expire Time", 0}, {kNetwork, "Send Test Mail", 0},
      {kMonitor, "OSD Transparency", 3}, {kNetwork, "MAC Address 2", 0},
      {kSystem, "DSP Debug Mode", 1}, {kSystem, "DSP Simulation", 1},
      {kSystem, "DSP Detected", 0}, {kSystem, "Double Password Setup", 1},
      {kRecord, "Normal Res.", 2}, {kRecord, "Event Res.", 2},
      {kMonitor, "VGA Frequency", 2}, {kMonitor, "2nd VGA Frequency", 2},
      {kRecord, "Average Normal PPS", 3}, {kRecord, "Data Lifetime Mode", 3},
      {kRecord, "DLT Weekend Start", 0}, {kRecord, "DLT Weekend End", 0},
      {kSystem, "System Information", 0}, {kNetwork, "Yoics Setup", 0},
      {kNetwork, "Enable Yoics", 1}, {kNetwork, "Reset Yoics", 0},
      {kSystem, "Default Setting", 0}, {kSched, "Schedule State", 0},
      {kCamera, "Block Out Detect", 1}, {kCamera, "Block Out Duration", 9},
      {kEvent, "ALARM 1", 3}, {kPos, "By Channel", 31}, {kPosInput, "Input Source", 3},
      {kPosInput, "  Event Record", 1}, {kPosInput, "Timeout(ms)", 9},
      {kPosInput, "Seek Header", 0}, {kPosInput, "Delimiter", 0},
      {kIpCam, "Streaming Protocol", 5},
      {kRecord, "Record Mode Setup", 0}, {kRecord, "Pre-Alarm Recording", 1},
      {kRecord, "Audio Recording", 1}, {kMonitor, "Call Monitor Dwell", 9},
      {kSystem, "RAID Disks", 0},
      {kMonitor, "Call Monitor Schedule", 0}, {kCamera, "Audio Association", 5, 32},
  };
  for (const Item& i : items) r.push_back({kAuto, i.parent, V, i.name, i.max, i.count});
  return r;
}

// The built tree: records, label tables and value words in one block.
struct Tree {
  // Build's own copy, with the automatic ids replaced by real ones. The index of a row is also the
  // index of its record, its label row and its value words.
  std::vector<Row> rows;
  // The child links, by_id and the global OptArray point into this block, so the tree must outlive
  // their use, and OptArray has to be cleared or refilled before the tree goes.
  std::unique_ptr<OptDesc[]> recs;
  // One pointer for each language. Build sets only the first and leaves the others null.
  std::unique_ptr<const char*[][kOptNameLanguages]> labels;
  std::unique_ptr<int32_t[][32]> values;
  std::map<int, OptDesc*> by_id;

  // Looks before it reads, because the map's own operator would insert an empty entry for an
  // unknown id. Such an id gives null.
  OptDesc* operator[](int id) { return by_id.count(id) ? by_id[id] : nullptr; }

  // Links one more page at the end of the Main Menu's ring.
  OptDesc* AddPage(OptDesc* page, int id, const char* const* label) {
    // The caller owns the page and must keep it alive as long as the menu is walked. Its label
    // table is pointed to and not copied, so it has to live as long.
    memset(page, 0, sizeof(*page));
    page->kind = kOptSubmenu;
    page->label = label;
    page->id = id;
    OptDesc* mm = by_id[kMainMenu];
    // The Main Menu must already have a child, as a null head would be read through here. The
    // children form a ring, so the last one is the head's prev.
    OptDesc* head = mm->p.child_head;
    OptDesc* last = head->prev;
    page->parent = page->home_parent = mm;
    page->prev = last;
    // These four links also hold with a single child, where head and last are the same record.
    // Neither rows nor by_id learns of the page, so operator[] and All do not find it.
    page->next = head;
    last->next = page;
    head->prev = page;
    return page;
  }
};

// Builds the tree, clears the registry and registers the tree.
inline std::unique_ptr<Tree> Build() {
  auto t = std::make_unique<Tree>();
  t->rows = rows();
  const size_t n = t->rows.size();
  // The empty parentheses zero the records, so the masks and hide bits start clear and a set bit
  // found later was put there by a builder.
  t->recs.reset(new OptDesc[n]());
  t->labels.reset(new const char* [n][kOptNameLanguages]());
  t->values.reset(new int32_t[n][32]());
  int next_id = kFirstAuto;
  // Gathered in a pass of its own, so an automatic id cannot collide with a fixed one that stands
  // further down the list.
  std::set<int> fixed;
  for (const Row& r : t->rows)
    if (r.id != kAuto) fixed.insert(r.id);
  std::map<int, std::vector<OptDesc*>> kids;
  for (size_t i = 0; i < n; ++i) {
    // A reference, so that the id chosen below is written back into the tree's rows.
    Row& r = t->rows[i];
    if (r.id == kAuto) {
      while (fixed.count(next_id)) ++next_id;
      r.id = next_id++;
    }
    OptDesc& o = t->recs[i];
    o.kind = r.kind;
    t->labels[i][0] = r.name;
    o.label = t->labels[i];
    o.reserved = -1;
    o.id = r.id;
    if (r.kind == kOptValue) {
      o.v.argtype = ARGTYPE_STR;
      o.v.arg_max = r.max;
      o.v.count = r.count;
      o.v.arg_vec = t->values[i];
    }
    t->by_id[r.id] = &o;
    // The root has parent -1 and is no one's child. The comparison must include 0, which is the id
    // of the root as a parent.
    if (r.parent >= 0) kids[r.parent].push_back(&o);
  }
  // Linked after the loop, when every record has its id. Each parent id needs a row of its own,
  // since an unknown one would make by_id insert and hand over a null record.
  for (auto& [pid, list] : kids) OptLinkChildren(t->by_id[pid], list.data(), list.size());
  // OptArray is global and may still hold records of an earlier tree, which must not be found once
  // this one is registered.
  memset(OptArray, 0, sizeof(OptArray));
  InitOptArray(t->by_id[kRoot]);
  return t;
}

// The records of a label in pre-order.
inline std::vector<OptDesc*> All(Tree& t, const char* name) {
  // Compares whole labels, leading spaces included. "Port Selection" gives four records, from the
  // SMS, GPS, Input Setup and Mobile pages, while the modem page's "Dial Port Selection" is not
  // among them.
  std::vector<OptDesc*> out;
  for (size_t i = 0; i < t.rows.size(); ++i)
    if (strcmp(t.rows[i].name, name) == 0) out.push_back(&t.recs[i]);
  return out;
}

}  // namespace opt_tree
