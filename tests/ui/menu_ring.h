// Hand-built menu records for tests, benchmarks and fuzz targets.
#pragma once

#include "common/menu_options.h"

namespace menutest {

// Appends o to page's ring of children (the head stays the first child) and
// makes page its parent.
inline void AppendChild(OptDesc* page, OptDesc* o) {
  o->parent = page;
  OptDesc*& head = page->p.child_head;
  if (!head) {
    head = o->prev = o->next = o;
    return;
  }
  o->prev = head->prev;
  o->next = head;
  head->prev->next = o;
  head->prev = o;
}

}  // namespace menutest
