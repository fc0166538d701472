// The configuration over the menu tree: the read-out that walks the "Main
// Menu" subtree as XML or an HTML table, the raw block, and the writes by
// item name. Item names are English labels with "_" for blanks, optionally
// followed by "[index]".
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/http_server.h"

struct OptDesc;
struct StateDesc;

// Menu languages the label tables hold; a read-out language is below this.
constexpr int kRmtLanguages = 26;
// Name, key and value buffers of a write; longer parts are cut.
constexpr size_t kRmtCfgText = 512;

// ---- forms
void getConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void getAllConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void setConfig(MaRequest* rq, const char* script, const char* path, const char* query);
void setVideoResolution(MaRequest* rq, const char* script, const char* path, const char* query);
void setPresetConfig(MaRequest* rq, const char* script, const char* path, const char* query);

// ---- the read-out language, one setting for every client
int RMT_GetLanguage();
// Values outside 0-25 are ignored (-1); else 0.
int RMT_SetLanguage(int lang);

// ---- visibility
// Non-zero when an item of English label must not be shown (rec may be null).
int RMT_IsHiddenItem(const OptDesc* rec, const char* label);
// Items whose stored value is a secret: never in a read-out, masked in logs.
bool RMT_IsSecretItem(const OptDesc* rec, const char* label);
bool RMT_HasSmtp();
constexpr int kRmtHiddenRows = 114;
extern const char* const RMT_HiddenItemTable[kRmtHiddenRows];

// ---- ranges and counts of the read-out
int RMT_GetAnalogArgMax(OptDesc* rec);
int RMT_GetAnalogOptNr(const OptDesc* rec, int n);
// The font page of a record for a language group; negative (as a signed
// byte) when the tree says none.
int RMT_GetFontPage(const OptDesc* rec, int group);

// ---- texts. Every append keeps the terminator within cap and drops a
// character that does not fit whole; the new length is returned.
size_t RMT_PutUtf8(char* out, size_t cap, uint32_t cp);
size_t RMT_FontTextToUtf8(char* out, size_t cap, const char* text, size_t max_len, int page);
size_t RMT_Utf16ToUtf8(char* out, size_t cap, const uint8_t* text, size_t len_bytes);
void RMT_LabelToName(char* text);  // blanks to underscores, in place
void RMT_NameToLabel(char* text);  // underscores to blanks, in place
// An element name: a first character that is not an ASCII letter and every
// character an XML name cannot hold (and "/", "(", ")", "-") become "_".
void RMT_MakeXmlTag(char* text);
// Appends text to out (cap bytes, terminated) with &, <, >, ' and " as
// entities, CR and LF as character references and other controls left out.
size_t RMT_XmlEscape(char* out, size_t cap, const char* text);

// The daylight-saving rule word: direction 1 stored to web, 0 web to stored.
uint32_t RMT_SwapDstFields(uint32_t word, int direction);
// Local time of a store time: zone offset, then the daylight-saving shift.
int32_t RMT_GetLocalNow(int32_t t);

// ---- writes
// The result paragraph; name's blanks become underscores in place. ip, when
// given, is four words of a dotted address.
void RMT_ReportSetResult(MaRequest* rq, int result, char* name, int value, const int32_t* ip = nullptr);
// A visible option index of the labelled item to its stored index.
int RMT_VisibleToOptIdx(int32_t* value, const char* label);
// Options 1..n of "Average Normal PPS" offered on the quick record page.
int RMT_SetValidOptMask(int n);
uint32_t RMT_GetValidOptMask();
uint32_t RMT_GetMaxPpsMask(const StateDesc* sd, uint32_t res_bits, uint32_t fmt_bits);
int RMT_RebootRecMode(StateDesc* sd);
// Decodes a text value in place (buffer of kRmtCfgText bytes, terminated).
void RMT_DecodeTitle(const char* label, char* buf);
// One channel group "WORD_n=v,v,...,"; the position of the next group.
// Channels outside 1-32 are skipped without touching mask or areas.
struct OptCfgReq;
const char* RMT_ParseAreaList(const char* pos, OptCfgReq* req, uint32_t* mask);
// A dotted IPv4 value into out[0..3]: the numbers taken before the first
// one outside 0-255 (or the end); the count taken.
int RMT_ParseAlertIp(const char* value, int32_t out[4]);
// The listed pairs of a query, with password and key values and the
// session key ("THREAD_ID") masked: the text the log shows (out always
// terminated).
void RMT_MaskQueryForLog(const char* query, char* out, size_t cap);

// ---- the display and date format helpers of the web layer
// 0 with the three values; -1 at the first item that cannot be read.
int RMT_GetDateTimeFormat(int* date_mode, int* time_mode, int* order);
int RMT_SetGuiResolution(int code);

// What the writes call below the web layer; tests replace rows.
struct tDdnsParms;
struct tRmtCfgOps {
  int (*POS_SetReloadFlag)(int value);
  int (*POS_ConfigState)(int on, uint8_t* pos_cfg);
  int (*get_ddns_parms)(tDdnsParms* out);
  int (*NTP_GetLastResult)();
};
tRmtCfgOps* RMT_CfgOps();
void RMT_ResetCfgOps();
