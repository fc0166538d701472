// Checks of invariants whose breach would corrupt what the recorder stores.
// They stay on in release builds: each is a compare or two on a path that
// already costs a write, and a store written on a broken invariant is worse
// than a restart. A breach logs the file, line and condition, then aborts.
#pragma once

[[noreturn]] void DVR_InvariantFailed(const char* cond, const char* file, int line);

#define DVR_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : DVR_InvariantFailed(#cond, __FILE__, __LINE__))
