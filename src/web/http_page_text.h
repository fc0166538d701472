// How pages put values into their text. A page's format is its own markup;
// every value it fills in (each %s argument) is written as text, with &, <,
// >, " and ' as entities and control characters (CR, LF ...) as character
// references, so no value from a client, a camera, a disk or the stored
// configuration can end a tag, an attribute or a "key=[value]" line, or
// open a script.
// Numbers need no escaping and are written as printf writes them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Values are escaped by COM_AppendHtmlText (common/text_util.h).

// printf into out, every %s value escaped as above (its precision cuts the
// value, its width pads it, both counted on the value as given). Knows the
// conversions d i u o x X c s p f F e E g G a A and %%, with the length
// modifiers hh h l ll z j t L; %n writes nothing.
void WEB_AppendPageFmt(std::string* out, const char* fmt, va_list ap);
