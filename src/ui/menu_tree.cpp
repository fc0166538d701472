/*
 * Turns the linked tree of option records into the text rows that the menu draws.
 * SetOptLinkByModel must come first: its tables set the parent, sibling and child links that every
 * walk here follows. InitMenu then walks the tree in pre-order, updates which children are on a
 * page's ring and builds the page's rows, asking each value's argument kind for its width and
 * column. FreeMenu drops the rows, and a page without rows is what InitMenu builds again. The
 * first and last usable screen rows are globals, set at the start of each InitMenu.
 */
#include "ui/menu_tree.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "board/main_output.h"
#include "core/opt_tables.h"
#include "store/store_state.h"
#include "ui/arg_kinds.h"
#include "ui/menu_tables.h"

namespace {

// A walk longer than this is a broken ring, not a menu.
constexpr int kMaxWalk = 16 * kOptCount;

tMenuLinkTables g_tables{};

int config_language() {
  // A stored value outside the language range reads as language 0, which keeps the label lookups
  // inside their arrays.
  const int l = pCfg->raw[kCfgLanguage];
  return l < kOptNameLanguages ? l : 0;
}

const char* label_in(const OptDesc* o, int lang) {
  if (!o || !o->label) return nullptr;
  return o->label[lang];
}

// The next record of a pre-order walk after o's own subtree.
OptDesc* after_subtree(OptDesc* o) {
  // Climbs until some level has a following sibling. The count bounds the climb if the parent
  // links ever form a loop.
  for (int n = 0; o && n < kMaxWalk; ++n) {
    OptDesc* par = o->parent;
    if (!par) return nullptr;
    // Siblings form a closed ring, so a next equal to the parent's child_head means o was the last
    // child.
    if (o->next && o->next != par->p.child_head) return o->next;
    o = par;
  }
  return nullptr;
}

void set_rows(const StateDesc* sd) {
  switch (sd->ui_style) {
    case 0: case 1: case 2: gOsdRowShift = 0; break;
    case 3: gOsdRowShift = 3; break;
    case 4: gOsdRowShift = 1; break;
    default:
      gOsdRowShift = 0;
      COM_DBG("Unknow ui_style=%d\n", static_cast<int>(sd->ui_style));
  }
  // With vstd set and style 3 the first item row is 3 + 5 = 8 and the last text row 29; with vstd
  // clear and style 4 they are 1 + 3 = 4 and 26.
  gOsdTopRow = gOsdRowShift + (sd->vstd ? 5 : 3);
  gOsdBottomRow = sd->vstd ? 29 : 26;
}

// A removed record keeps its own prev and next while its neighbours skip it, so checking whether
// prev still points back tells if it is on the live ring.
bool linked(const OptDesc* q) { return q->prev && q->prev->next == q; }

// Applies model hiding and pending show/hide requests to a page's children.
void show_hide_pass(OptDesc* page, const StateDesc* sd) {
  // The records are collected before anything is unlinked, because the second loop changes the
  // links that a direct walk would follow.
  std::vector<OptDesc*> ring;
  OptDesc* start = page->p.child_head;
  for (OptDesc* q = start; q && ring.size() < static_cast<size_t>(kOptCount);) {
    // Saved links are filled only while null, so they keep the page's full order from the first
    // pass and later passes can still reach records that have left the live ring.
    if (!q->saved_prev) q->saved_prev = q->prev;
    if (!q->saved_next) q->saved_next = q->next;
    ring.push_back(q);
    q = q->saved_next;
    if (q == start) break;
  }
  for (OptDesc* q : ring) {
    bool left = false;
    if (OptHiddenFor(q, sd->model_idx, sd->brand_idx)) {
      OptDesc* a = q->saved_prev;
      OptDesc* b = q->saved_next;
      if (a && b && a != q) {
        if (linked(q)) {
          q->prev->next = q->next;
          q->next->prev = q->prev;
        }
        // A record hidden for this model leaves the saved ring too, so later passes no longer meet
        // it. One hidden by request leaves only the live ring and can return.
        a->saved_next = b;
        b->saved_prev = a;
      }
      left = true;
    } else if (q->vis_req) {
      // The request isn't cleared here, so later passes see it again; the linked() tests keep a
      // record from being unlinked or inserted twice.
      if (q->vis_hidden) {
        if (linked(q)) {
          COM_DBG("[%s] : - [%s]\n", OptName(page), OptName(q));
          q->prev->next = q->next;
          q->next->prev = q->prev;
        }
        left = true;
      } else if (!linked(q) && q->prev) {
        // Back after the neighbour it had, so the page keeps its order.
        OptDesc* a = q->prev;
        // If B was taken out of A-B-C, B's prev still names A: a is A, b is C, and the ring
        // becomes A-B-C again.
        OptDesc* b = a->next;
        a->next = q;
        q->next = b;
        b->prev = q;
        COM_DBG("[%s] : + [%s] -> [%s]\n", OptName(page), OptName(q), OptName(b));
      }
    }
    if (left && q == page->p.child_head) {
      // The removed head still points to its old successor, which becomes the new head. If that
      // one is hidden as well, its own turn in the loop moves the head on; a record that is its
      // own next leaves the page empty.
      OptDesc* n = (q->next && q->next != q && linked(q->next) && q->next != q) ? q->next : nullptr;
      if (n == q) n = nullptr;
      page->p.child_head = n;
      if (page->p.cursor == q) page->p.cursor = n;
    } else if (left && page->p.cursor == q) {
      page->p.cursor = page->p.child_head;
    }
  }
}

int visible_children(const OptDesc* page) {
  int n = 0;
  const OptDesc* head = page->p.child_head;
  for (const OptDesc* c = head; c && n < kOptCount;) {
    ++n;
    c = c->next;
    if (c == head) break;
  }
  return n;
}

int text_len(const char* s) { return s ? static_cast<int>(strlen(s)) : 0; }

// True for pages whose items don't get the extra row that styles 2 and 4 add. The match is on
// record names, so renaming a record can shift its page's layout.
bool own_row_style_exempt(const OptDesc* page) {
  const char* name = OptName(page);
  const char* par = OptName(page->parent);
  if (!page->parent || !strcmp(par, "Main Menu") || !strcmp(par, "Live (Root)")) return true;
  if (!strcmp(name, "Factory Test Program")) return true;
  return !strcmp(par, "Camera Setup") && (!strcmp(name, "Analog Camera") || !strcmp(name, "IP Camera"));
}

void fix_value_item(OptDesc* it, const StateDesc* sd) {
  OptValueFields& v = it->v;
  if (v.delta == 0) v.delta = 1;
  if (v.per_row == 0 || v.per_row > v.count) v.per_row = v.count;
  if (v.per_row > 1 && v.sep[0] == '\0') strcpy(v.sep, " ");
  // -1 marks the column as open. The kind's fix hook may set a fixed column; build_page computes
  // one for the items still at -1, so this must come before the hook.
  v.value_col = -1;
  const ArgKind* k = ArgKindOf(v.argtype);
  if (k && k->fix) k->fix(it, sd);
}

// Times and daylight-saving rules take any word; the fields show them whole.
void fix_word_value(OptValueFields& v, int count, int width, int value_col) {
  // In each call below value_col + width is 36, for example 31 + 5 or 17 + 19, so these values end
  // at the same column as the computed ones.
  v.count = count, v.width = width, v.value_col = value_col;
  v.arg_min = -1, v.arg_max = 2147483647;
  // Repeated from fix_value_item because count has just changed.
  if (v.per_row > v.count || v.per_row == 0) v.per_row = v.count;
}

// With unit_flag set, sep is also the unit text behind the last value and takes up columns there;
// otherwise it only stands between values.
int unit_len(const OptValueFields& v) { return v.unit_flag ? text_len(v.sep) : 0; }

// Steps 6-13 of a page build; false when nothing was built.
bool build_page(OptDesc* page, StateDesc* sd, int callbacks) {
  if (!page->label) page->label = g_EmptyLabel;
  const int lang = config_language();
  const char* title = label_in(page, lang);
  OptPageFields& p = page->p;
  // This count sizes the row array, so its conditions must match those of the code that fills rows
  // below. A new kind of row needs counting here, or the writes run past the allocation.
  int count = (title && *title) ? 1 : 0;
  if (p.col_titles) ++count;
  for (int i = 0; p.texts && i < p.text_count; ++i)
    if (p.texts[i].text && p.texts[i].text[lang] && *p.texts[i].text[lang]) ++count;
  const int kids = page->kind == kOptListPage ? 0 : visible_children(page);
  count += kids;
  if (count < 1) return false;
  // LinkOptArray stored the link row's arg in col_cur. Until the system is ready, 9999 or a page
  // with column titles turns it into 0 and anything else into -1; later rebuilds keep the current
  // value.
  if (!sd->system_ready.load()) p.col_cur = (p.col_cur == 9999 || p.col_titles) ? 0 : -1;

  free(p.lines);
  // The zeroing matters: SetMenuLine doesn't write col_title, so ordinary rows rely on calloc for
  // their 0.
  p.lines = static_cast<MenuLine*>(calloc(static_cast<size_t>(count), sizeof(MenuLine)));
  if (!p.lines) {
    // Retried at the next build, which sees the page still unbuilt.
    COM_DBG("[%s] rows not allocated\n", OptName(page));
    p.line_count = 0;
    return false;
  }
  p.line_count = count;
  int li = 0;
  if (title && *title) {
    char buf[128];
    RecodeOptLabel(lang, page, buf);
    // A 9-character title gets lead (37 - 9) / 2 = 14. A title longer than 37 gives a negative
    // lead or 0, and SetMenuLine then starts at the first cell.
    SetMenuLine(&p.lines[li++], nullptr, buf, 3, (37 - text_len(buf)) / 2, gOsdTopRow - 2);
  }
  int r = gOsdTopRow;
  if ((sd->ui_style == 2 || sd->ui_style == 4) && !own_row_style_exempt(page)) r += 1;
  if (sd->ui_style > 4) COM_DBG("Unknow ui_style=%d\n", static_cast<int>(sd->ui_style));
  // Texts with row 0 go above the items, so the items move down two rows for each. The text loop
  // further down places them in the gap, starting again from gOsdTopRow.
  for (int i = 0; p.texts && i < p.text_count; ++i)
    if (p.texts[i].row == 0 && p.texts[i].text && p.texts[i].text[lang] && *p.texts[i].text[lang])
      r += 2;

  int room = 0;  // the page maximum of spare room left of the values
  int pos = 0;
  const OptDesc* head = p.child_head;
  for (OptDesc* c = p.child_head; kids && c && pos < kids; ++pos) {
    if (p.col_titles && pos == p.col_title_pos) {
      MenuLine* l = &p.lines[li++];
      SetMenuLine(l, nullptr, "", 3, 1, r);
      l->col_title = 1;
      r += 2;
    }
    if (!c->label || !c->label[lang]) {
      if (!c->label) c->label = g_EmptyLabel;
      COM_DBG("[%s() %d]  Submenu or option has NO NAME!\n", __func__, __LINE__);
    }
    const char* name = c->label[lang] ? c->label[lang] : "";
    int lead = 1;
    if (c->kind == kOptValue) {
      fix_value_item(c, sd);
      OptValueFields& v = c->v;
      const int sl = text_len(v.sep), u = unit_len(v);
      // Values are right-aligned to column 36. Two values of width 3 with sep " " and no unit give
      // 36 - 2 * 4 + 1 = 29, so they cover columns 29-31 and 33-35.
      if (v.value_col == -1) v.value_col = 36 - v.per_row * (v.width + sl) + sl - u;
      // The columns behind the first value and its unit: 36 - 29 - 3 = 4 in that example, and 0
      // for a single value placed by the formula.
      const int spare = 36 - v.value_col - v.width - u;
      if (spare > room) room = spare;
      // Sent after the width and column are settled, so the load handler sees the final layout.
      if (callbacks) OptCall(c, sd->cur_mon, kOptEvLoad, sd, 0);
    } else {
      if (callbacks) OptCall(c, sd->cur_mon, kOptEvBuild, sd, 0);
      if (OptIsPage(c) && c->p.right_label) lead = 37 - text_len(name);
    }
    char text[128];
    if (p.numbered)
      snprintf(text, sizeof(text), "%2d.%s", pos + 1, name);
    else
      snprintf(text, sizeof(text), "%s", name);
    SetMenuLine(&p.lines[li++], c, text, 3, lead < 0 ? 0 : lead, r);
    r += 2;
    c = c->next;
    if (c == head) break;
  }

  // A second pass, because room is the page maximum and is known only after all items are seen.
  // Titles 7 wide in 3 columns need 8 * 2 = 16. An item with three values of width 3 and a
  // one-blank sep then starts at 36 - 16 - 3 = 17 and gets (16 - 2 * 4) / 2 = 4 more blanks per
  // gap, putting its values at 17, 25 and 33, one title step apart.
  if (p.col_titles && p.col_count > 1) {
    const int tw = text_len(p.col_titles);
    const int need = (tw + 1) * (p.col_count - 1);
    if (need > room) room = need;
    int n = 0;
    for (OptDesc* c = p.child_head; c && n < kids; ++n) {
      OptValueFields& v = c->v;
      if (c->kind == kOptValue && v.per_row > 1) {
        v.value_col = 36 - room - v.width - (v.unit_flag ? 2 : 0);
        int pad = (room - (v.per_row - 1) * (v.width + text_len(v.sep))) / (v.per_row - 1);
        if (pad > 8) pad = 8;
        // The length test keeps sep at 15 characters plus the NUL at most. The blanks stay in sep,
        // so a rebuild starts from the widened one and, in the example above, adds none.
        for (int i = 0; i < pad && text_len(v.sep) < 15; ++i) strcat(v.sep, " ");
      }
      c = c->next;
      if (c == head) break;
    }
  }
  p.free_row = r;

  int top = gOsdTopRow, bottom = gOsdBottomRow;
  for (int i = 0; p.texts && i < p.text_count; ++i) {
    const PageText& t = p.texts[i];
    const char* s = t.text ? t.text[lang] : nullptr;
    if (!s || !*s) continue;
    const int len = text_len(s);
    int lead = 1;
    // A centred text of 10 characters gets lead 14, and a right-aligned one ends in cell 37, the
    // last one drawn. Other columns are screen columns, and the rows themselves start at column 4,
    // hence the subtraction.
    if (t.col == kTextColCentre) lead = (36 - len) / 2 + 1;
    else if (t.col == kTextColRight) lead = 38 - len;
    else if (t.col != 0) lead = t.col - 4;
    if (lead < 0) lead = 0;
    int row;
    if (t.row == 0) {
      row = top;
      top += 2;
    } else if (t.row == kTextRowAfterItems) {
      row = r;
      r += 2;
      p.free_row = r;
    } else if (t.row == kTextRowBottom) {
      // Bottom texts stack upwards, so the first one in the table is the lowest: rows 29, then 27
      // with vstd set.
      row = bottom;
      bottom -= 2;
    } else {
      row = sd->vstd ? t.row_pal : t.row;
      // free_row only moves down here, so it stays below both the items and the fixed texts
      // handled so far.
      if (p.free_row < row + 2) p.free_row = row + 2;
    }
    SetMenuLine(&p.lines[li++], nullptr, s, 3, lead, row);
  }
  return true;
}

// Walks up to the nearest record with a palette of its own for group k; 0xFF means inherited, and
// -1 means that no record on the way sets one.
int palette_of_group(const OptDesc* o, int k) {
  for (int n = 0; o && n < 64; ++n, o = o->parent)
    if (o->palette[k] != 0xFF) return o->palette[k];
  return -1;
}

}  // namespace

// Column 36 is the right edge, which leaves no room for a value, and being other than -1 it is
// kept by build_page.
void ArgFixLabelOnly(OptDesc* it, const StateDesc*) { it->v.value_col = 36; }

void ArgFixOptions(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  // An opt_last of 0 counts as unset and takes arg_max. The width comes from the first text alone,
  // so the texts of a list must be equally wide.
  if (v.opt_last == 0) v.opt_last = v.arg_max;
  v.width = v.optlist ? text_len(v.optlist) : 0;
}

void ArgFixDoit(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  // Undoes the per_row and separator defaults of fix_value_item, leaving one value; the 7
  // characters of "Execute" then start at column 29.
  v.count = v.per_row = 1;
  v.sep[0] = '\0';
  v.width = text_len(v.optlist ? v.optlist : g_ExecuteLabel[0]);
}

void ArgFixYesNo(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  v.arg_min = 0, v.arg_max = 1, v.opt_last = 1, v.optlist = g_YesNoOpts;
  v.width = 4;
}

void ArgFixOnOff(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  v.arg_min = 0, v.arg_max = 1, v.opt_last = 1, v.width = 8, v.optlist = g_OnOffOpts;
}

void ArgFixCamSel(OptDesc* it, const StateDesc* sd) {
  OptValueFields& v = it->v;
  // Analog channels come first, IP channels after them. With 16 channels, 4 of them IP, analog is
  // 12: the analog item covers 0-11 and the IP item 12-15. Without IP cameras the IP item's range
  // is empty, its maximum one below its minimum.
  const int analog = sd->total_chnr - sd->total_ipcam;
  v.optlist = g_ChannelOpts, v.width = 4;
  if (!strcmp(OptName(it), "Analog Camera Select"))
    v.arg_min = 0, v.arg_max = analog - 1;
  else if (!strcmp(OptName(it), "IP Camera Select"))
    v.arg_min = analog, v.arg_max = analog + sd->total_ipcam - 1;
  else
    v.arg_min = 0, v.arg_max = sd->total_chnr - 1;
  v.opt_last = 31;
}

void ArgFixCamList(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  v.arg_min = 0, v.arg_max = 1, v.optlist = g_ChannelOpts, v.width = 4;
}

void ArgFixHourMin(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 2, 5, 31); }
void ArgFixTimeOnly(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 3, 8, 28); }
void ArgFixWeekTime(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 3, 3 + 6, 36 - (3 + 6)); }
void ArgFixDateOnly(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 3, 10, 26); }
void ArgFixDateTime(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 6, 19, 17); }
void ArgFixDst(OptDesc* it, const StateDesc*) { fix_word_value(it->v, 5, 18, 18); }

void ArgFixVirtKb(OptDesc* it, const StateDesc*) {
  OptValueFields& v = it->v;
  // A record name of 12 characters leaves 16 columns; a width of 0 or anything above 16 becomes
  // 16.
  const int room = 28 - text_len(OptName(it));
  if (v.width == 0 || v.width > room) v.width = room;
  for (int i = 1; v.arg_vec && i < v.count; ++i) v.arg_vec[i] = v.arg_vec[0];
}

// The result indexes each record's palette array, which therefore needs an entry for groups 0 to
// 6. Languages not listed share group 0.
int OptPaletteGroup(int lang) {
  switch (lang) {
    case 17: case 20: case 21: case 24: return 1;
    case 25: return 2;
    case 18: return 3;
    case 1: return 4;
    case 2: return 5;
    case 19: return 6;
    default: return 0;
  }
}

tMenuLinkTables* MENU_LinkTables() { return &g_tables; }

int LinkOptArray(StateDesc* sd, const OptLink* t) {
  if (!t || t[0].parent < 0) return -1;
  int i = 0, last = -1;
  while (t[i].parent >= 0) {
    // Rows with the same parent must stand together and a negative parent must end the table. A
    // second group for the same parent would replace child_head and the cursor set by the first.
    const int gp = t[i].parent, first_row = i;
    OptDesc* par = GetOptPtr(static_cast<uint32_t>(gp));
    OptDesc* first = GetOptPtr(static_cast<uint32_t>(t[i].child));
    if (!par || !first) COM_DBG("[%d] Failed to link [%d][%d]\n", i, gp, t[i].child);
    if (par && OptIsPage(par)) par->p.child_head = first;
    for (; t[i].parent == gp; ++i) {
      OptDesc* q = GetOptPtr(static_cast<uint32_t>(t[i].child));
      if (!q) {
        // A missing first child was already logged when the group began.
        if (i != first_row) COM_DBG("[%d] Failed to link [%d][%d]\n", i, gp, t[i].child);
        continue;
      }
      q->parent = par;
      OptSetHidden(q, sd->model_idx, sd->brand_idx, false);
      if (OptIsPage(q)) q->p.col_cur = t[i].arg;
      if (t[i + 1].parent == gp) {
        OptDesc* n = GetOptPtr(static_cast<uint32_t>(t[i + 1].child));
        if (!n) continue;  // logged when its own row comes
        q->next = n;
        n->prev = q;
      } else if (first) {
        // The group's last row closes the ring: children 7, 8 and 9 become 7-8-9-7, which is how
        // the walks find the end of a page.
        first->prev = q;
        q->next = first;
        if (par && OptIsPage(par)) {
          // The cursor starts on the first child that isn't readonly, or on the first child if
          // they all are.
          OptDesc* cur = first;
          for (OptDesc* c = first; c;) {
            if (!c->readonly) {
              cur = c;
              break;
            }
            c = c->next;
            if (c == first) break;
          }
          par->p.cursor = cur;
        }
      }
    }
    last = gp;
  }
  return last;
}

// The order of the tables matters. Each one overwrites the children and cursor of the parents it
// names, so the brand tables 3 and 4 come last and win over the model's. The result is that of the
// last table applied, not the sum of all.
int SetOptLinkByModel(StateDesc* sd) {
  int r = 0;
  auto apply = [&](int k) {
    if (g_tables.table[k]) r = LinkOptArray(sd, g_tables.table[k]);
  };
  if (sd->model_id == 0x60 || sd->model_id == 0x68) {
    if (sd->brand_id == 14) {
      // This brand edits the line termination as a switch.
      if (OptDesc* t = FindOptByName("Termination")) t->v.argtype = ARGTYPE_ONOFF;
      apply(0);
      // The settings are signed bytes, so a stored 0xF6 is passed on as -10.
      const auto pic = [](size_t off) { return static_cast<int8_t>(pCfg->raw[off]); };
      DVR_SetMainBrightness(0, pic(kCfgMainBrightness), 0);
      DVR_SetMainContrast(0, pic(kCfgMainContrast), 0);
      DVR_SetMainSaturate(0, pic(kCfgMainSaturation), 0);
      uint32_t raid = 0;
      get_raid_mode(&raid);
      if (raid == 0) DVR_HideRaidDisksItem();
    } else if (sd->board_ident[2] > 244) {
      apply(1);
      apply(2);
    }
  }
  if (sd->brand_id == 243) apply(3);
  if (sd->brand_id == 202) apply(4);
  return r;
}

int InitMenu(OptDesc* node, StateDesc* sd, int callbacks) {
  // Must come before any build, since build_page places its rows by the globals set here.
  set_rows(sd);
  for (int n = 0; node && n < kMaxWalk; ++n) {
    if (!OptIsPage(node)) {
      node = after_subtree(node);
      continue;
    }
    if (node->p.lines) {
      // A page that already has rows also ends the walk of its sibling ring, which goes on behind
      // the parent; at the root this ends the loop.
      node = after_subtree(node->parent ? node->parent : nullptr);
      continue;
    }
    // Runs before the build because the rows are counted from the live ring, and before the
    // descent because it may change or clear child_head.
    if (!sd->test_mode && node->p.child_head) show_hide_pass(node, sd);
    build_page(node, sd, callbacks);
    node = node->p.child_head ? node->p.child_head : after_subtree(node);
  }
  return 0;
}

// The walk doesn't stop at the end of node's subtree: it climbs on to the siblings behind it and
// behind its ancestors, so starting in mid-tree frees those pages as well. Null lines mark a page
// for the next InitMenu.
int FreeMenu(OptDesc* node) {
  for (int n = 0; node && n < kMaxWalk; ++n) {
    if (OptIsPage(node)) {
      free(node->p.lines);
      node->p.lines = nullptr;
      node->p.line_count = 0;
      if (node->p.child_head) {
        node = node->p.child_head;
        continue;
      }
    }
    node = after_subtree(node);
  }
  return 0;
}

int GetOptPalette(int mon, StateDesc* sd) {
  const int lang = config_language();
  const int k = OptPaletteGroup(lang);
  // An invalid monitor number or a monitor without a current record falls back to the first
  // record's palette, except in language 1, which gets palette 4 directly.
  const OptDesc* o = (mon >= 0 && mon < kMaxMonitors) ? sd->mon[mon].cur_node : nullptr;
  if (!o) {
    if (lang == 1) return 4;
    o = OptArray[0];
  }
  const int p = palette_of_group(o, k);
  return p < 0 ? 0 : p;
}

void SetMenuLine(MenuLine* line, OptDesc* item, const char* text, uint8_t attr, int lead, int row) {
  line->bytes = 76;
  line->col = 4;
  line->row = row;
  line->item = item;
  int c = 0;
  // With lead 14 and a 9-character text, cells 0-13 are blank, 14-22 hold the text and 23-37 are
  // blanked at the end. Text past cell 63 is dropped.
  for (; c < lead && c < 64; ++c) line->cells[c] = OsdCell{attr, ' '};
  for (const char* s = text; s && *s && c < 64; ++s, ++c)
    line->cells[c] = OsdCell{attr, static_cast<uint8_t>(*s)};
  for (; c < kMenuLineCells; ++c) line->cells[c] = OsdCell{attr, ' '};
}

void RecodeOptLabel(int lang, const OptDesc* rec, char* buf) {
  buf[0] = '\0';
  const char* src = label_in(rec, lang);
  if (!src) return;
  snprintf(buf, 128, "%s", src);
  if (!rec->parent) return;
  const int k = OptPaletteGroup(lang);
  // The label is coded for the parent's page, where it stands as an item. Without a usable palette
  // on either side the plain copy is kept.
  const int from = palette_of_group(rec->parent, k);
  if (from < 0 || from >= kOsdPalettes) return;
  const int to = rec->palette[k] == 0xFF ? from : rec->palette[k];
  if (to >= kOsdPalettes) return;
  const bool cjk = lang == 1 || lang == 2 || lang == 19;
  for (char* c = buf; *c; ++c) {
    if (*c == ' ') continue;
    const OsdGlyph* g = OsdPaletteTable[from][static_cast<uint8_t>(*c)];
    int found = -1;
    for (int i = 0; g && i < 256; ++i)
      if (OsdPaletteTable[to][i] == g) {
        found = i;
        break;
      }
    if (found < 0) {
      *c = '\0';  // the target font lacks the glyph: the text ends here
      break;
    }
    // Only languages 1, 2 and 19 get the new code; for the others the search just decides where
    // the text ends.
    if (cjk) *c = static_cast<char>(found);
  }
}

void SetOptCursorPath(OptDesc* rec) {
  // Stops below the root, whose own cursor stays as it was: for Root-A-B-C, B's cursor becomes C
  // and A's becomes B.
  for (int n = 0; rec && rec->parent && rec->parent->parent && n < 64; ++n) {
    rec->parent->p.cursor = rec;
    rec = rec->parent;
  }
}

void SetOptCursorPathToTop(OptDesc* rec) {
  // Same climb, but the root's cursor is set too, to A in that example.
  for (int n = 0; rec && rec->parent && n < 64; ++n) {
    rec->parent->p.cursor = rec;
    rec = rec->parent;
  }
}

int IsOptAncestor(const OptDesc* page, const OptDesc* rec) {
  if (!page || !rec) return 0;
  // Starts at the parent, so a page doesn't count as its own ancestor.
  for (const OptDesc* o = rec->parent; o; o = o->parent)
    if (o == page) return 1;
  return 0;
}
