// The form table: every URL the web layer answers, its handler and the
// units (model id, brand id) that have it. A row whose handler is not
// written yet answers 501 through RMT_NotBuilt, so each unit's set of URLs
// is already the right one.
#pragma once

#include "web/http_server.h"

enum tRmtFormCond : int {
  kFormAlways,
  kFormBrand4,
  kFormBrand6,
  kFormDeterrent,  // models 96, 97, 100, 104, 105, 107 with brand 2 or 7
  kFormStream,     // models 8, 96, 97, 100, 104, 105, 107, 128
  kFormBrand254or5,
  kFormBrand10or234or200,
  kFormBrand14or15,
};

struct tRmtForm {
  const char* url;
  const char* name;  // the handler, for the log
  MaEgiForm handler;
  tRmtFormCond cond;
};

constexpr int kRmtFormCount = 117;
extern const tRmtForm kRmtForms[kRmtFormCount];

bool RMT_FormApplies(tRmtFormCond cond, int model, int brand);
// Registers the rows the unit has, in table order; the number registered.
int RMT_RegisterForms(int model, int brand);
// The answer of a form whose handler is not written yet: 501.
void RMT_NotBuilt(MaRequest* rq, const char* script, const char* path, const char* query);
