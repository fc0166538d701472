// Extractors for camera, web and network replies: a key found anywhere
// (letter case ignored) and the value after it; HTML tags and text; the
// XML parameter lists of cameras; RTSP port ranges; the check of texts that
// reach a protocol line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first match of key ignoring case, reported only when a character follows it.
char* COM_StrCaseStr(const char* text, const char* key);
// Each gives the position just after key, or null (out untouched when the key
// or delimiter is missing). Values that do not fit are cut with a warning.
char* COM_GetStrInDoubleQuotes(const char* text, const char* key, char* out, int size);
char* COM_GetStrInSingleQuotes(const char* text, const char* key, char* out, int size);
char* COM_GetStrBeforeNewLine(const char* text, const char* key, char* out, int size);
char* COM_GetStrBeforeSpace(const char* text, const char* key, char* out, int size);
int COM_StrToUpper(char* out, const char* text);
int COM_StrToLower(char* out, const char* text);

// The element named tag (inner text, or the whole element when outer) in a
// new calloc'ed block the caller frees; length + 1, or -1.
int COM_ExtractHtmlTag(const char* tag, const char* text, char** result, int outer);
// Appends the first len bytes of text (up to a NUL) as HTML text: the five
// markup characters and the controls but tab as character references, so a
// value can neither open markup nor split the line it stands in.
void COM_AppendHtmlText(std::string* out, const char* text, size_t len);
// The text outside tags (a BR tag becomes a line feed) into the growing
// buffer *buf; bytes counting the final NUL, or -1. html is changed.
int COM_StripHtmlCode(char* html, char** buf);

struct tXmlParamItem {
  char name[80];  // set by the caller
  int32_t type;   // 0 number, 1 text, 2 other
  int32_t min;
  int32_t max;
  int32_t value;
  char text[256];  // a text item's value, or a number item's choices "a,b,c"
};
// Fills item from the <DATA Name="..."> element whose name begins with item->name; 0, or -1.
int COM_ParserXmlData(const char* xml, tXmlParamItem* item);

// Numbers of "5000-5001;" style text: how many were stored (0, 1 or 2).
int COM_ParsePortRange(const char* text, int len, int* first, int* second);

// Whether the text (up to its NUL or cap bytes) holds no control character
// (below 0x20, or 0x7F). Stored names and addresses that end up in a
// command or protocol line pass it; a line end in one would add a line.
bool COM_PlainText(const char* text, size_t cap);
