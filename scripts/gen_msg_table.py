#!/usr/bin/env python3
"""The menu texts and records as data.

Reads one UTF-8 text table per language (<dir>/messages_en.txt for English,
<dir>/messages_<code>.txt for the others; lines <key> TAB <text>), the
shared tables' list (<dir>/tables.txt) and the pages' record tables, checks
them, and writes:
  - the message table MsgTable[26][256] (ui library);
  - the shared option tables and fixed-width text tables (ui library);
  - the pages' records, OptDesc or MenuDesc, with their 26 label pointers,
    value arrays and option blocks (menu library);
  - the CJK characters the texts use, one per line, for the glyph build.

Keys: a message id (0-255), label:<name>, opt:<name>, col:<name>,
text:<name> and table:<name>.<n>. A language that lacks a key takes the
English text.

A record line is key=value words; a value runs to the next key= word, and
one in double quotes keeps its outer blanks:
  id=471 parent=468 kind=value type=STR level=99 callback=Callback_Shutdown
  max=8 width=10 options=OFF|Everyday label=Auto Rebooting
Record words (all but id and label optional):
  id parent kind(menu|list|value) type(ARGTYPE_ without the prefix) level
  callback label pal(groups 4-6, X: the parent's) desc(1: a MenuDesc)
  value items: min max last(the option table's last index) delta width
    count per_row sep unit(a unit after the last element) off(INT 0 shows
    OFF) options(opt: keys by |) kblen(keyboard items: bytes per element)
    disabled readonly password
  pages: shown numbered right_label cols(col: keys by |) col_width col_pos
    col_count(columns without titles) col_cur
The option table of a language holds last - min + 1 texts of width + 1
bytes; the next language's block follows.

Usage: gen_msg_table.py --text <dir> --msg-out <cpp> [--tables-out <cpp>]
         [--records <table>]... [--callbacks <header>]... [--records-out <cpp>]
         [--cjk-out <txt>]
Any fault stops the build with file, key and language named."""
import argparse
import os
import re
import sys

LANGUAGES = 26
MESSAGES = 256
OPT_COUNT = 559
FREE_IDS = {521, 522}  # no record may take these; 556-558 hold the "System Log" page
LABEL_CELLS = 36

# File code of each language, in the order of the "Language" item.
CODES = ['en', 'zh', 'ja', 'fi', 'bg', 'ru', 'pl', 'es', 'de', 'it', 'fr', 'nl', 'da', 'sv', 'pt', 'hu', 'sk',
         'el', 'fa', 'zh_hans', 'no', 'tr', 'en_caps', 'cs', 'he', 'th']
HEX_LANGUAGES = {1, 2, 19}  # stored as "0x" hexadecimal UTF-16LE
# Palette each other language's texts are coded in.
PALETTE = [5, 4, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 8, 62, 6, 6, 5, 5, 6, 7]

# The first code point of the upper half (codes 128-255) of palettes 6-8:
# Greek, Thai, Persian.
UPPER_HALF = {6: 0x0380, 7: 0x0E00, 8: 0x0600}

KINDS = {'menu': 'kOptSubmenu', 'list': 'kOptListPage', 'value': 'kOptValue'}
TYPES = ['NONE', 'INT', 'CHAR', 'STR', 'DOIT', 'YESNO', 'ONOFF', 'CAMSEL', 'CAMLIST', 'HOUR_MIN', 'TIMEONLY',
         'WEEKTIME', 'DATEONLY', 'DATETIME', 'TEXT', 'VIRTKB', 'DST', 'STRLBL']
SPEC = re.compile(r'%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|L|z|j|t)?([diouxXeEfgGcspn%])')


class Fault(Exception):
    pass


def fail(where, key, lang, what):
    raise Fault('%s: key "%s" (language %d %s): %s' % (where, key, lang, CODES[lang], what))


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({'n': '\n', 't': '\t', '\\': '\\'}.get(nxt, '\\' + nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def read_table(path):
    """{key: (text, line)} of one language's table."""
    texts = {}
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            key, sep, text = line.partition('\t')
            if not sep or not (key.isdigit() or re.match(r'(label|opt|col|text|table):.', key)):
                raise Fault('%s:%d: expected <key> TAB <text>' % (path, n))
            if key.isdigit() and int(key) >= MESSAGES:
                raise Fault('%s:%d: message id %s out of 0-%d' % (path, n, key, MESSAGES - 1))
            if key in texts:
                raise Fault('%s:%d: key "%s" given twice' % (path, n, key))
            texts[key] = (unescape(text), n)
    return texts


def specifiers(text):
    return [m.group(1) for m in SPEC.finditer(text) if m.group(1) != '%']


def encode(text, lang, where, key):
    """The bytes a language stores for a text."""
    if lang in HEX_LANGUAGES:
        if all(ord(c) < 128 for c in text):
            return text.encode('ascii')
        out = []
        for c in text:
            if c == '\n':
                out.append('\n')  # newlines stay real bytes
                continue
            data = c.encode('utf-16-le')
            if len(data) != 2:
                fail(where, key, lang, 'character U+%04X is outside the 16-bit code units' % ord(c))
            out.append('0x%02x0x%02x' % (data[0], data[1]))
        return ''.join(out).encode('ascii')
    pal = PALETTE[lang]
    out = bytearray()
    for c in text:
        cp = ord(c)
        if cp == 0x0A or 0x20 <= cp < 0x7F:
            out.append(cp)
        elif pal == 5 and 0x0410 <= cp < 0x0430:
            out.append(128 + cp - 0x0410)
        elif pal == 5 and 0xA0 <= cp <= 0xFF:
            out.append(cp)
        elif pal in UPPER_HALF and UPPER_HALF[pal] <= cp < UPPER_HALF[pal] + 128:
            out.append(128 + cp - UPPER_HALF[pal])
        else:
            fail(where, key, lang, 'character U+%04X cannot be shown in palette %d' % (cp, pal))
    return bytes(out)


def cells(text):
    """Cells the longest line of a text takes (a CJK character is one cell)."""
    return max((len(line) for line in text.split('\n')), default=0)


class Texts:
    def __init__(self, folder):
        self.folder = folder
        en = os.path.join(folder, 'messages_en.txt')
        self.tables = [read_table(en)]
        self.paths = [en]
        for lang in range(1, LANGUAGES):
            path = os.path.join(folder, 'messages_%s.txt' % CODES[lang])
            self.paths.append(path)
            self.tables.append(read_table(path) if os.path.exists(path) else {})
        english = self.tables[0]
        missing = [k for k in range(MESSAGES) if str(k) not in english]
        if missing:
            raise Fault('%s: message ids without text: %s' % (en, missing[:10]))
        for lang in range(1, LANGUAGES):
            for key, (text, n) in self.tables[lang].items():
                where = '%s:%d' % (self.paths[lang], n)
                if key not in english:
                    fail(where, key, lang, 'the English table has no such key')
                want = specifiers(english[key][0])
                got = specifiers(text)
                if got != want:
                    fail(where, key, lang, 'conversions %s differ from the English %s' %
                         (''.join('%' + s for s in got) or 'none', ''.join('%' + s for s in want) or 'none'))
        self.cjk = []

    def where(self, key, lang):
        table = self.tables[lang]
        return '%s:%d' % (self.paths[lang], table[key][1]) if key in table else self.paths[0]

    def text(self, key, lang):
        table = self.tables[lang] if key in self.tables[lang] else self.tables[0]
        return table[key][0]

    def encoded(self, key, lang):
        text = self.text(key, lang)
        if lang in HEX_LANGUAGES:
            for c in text:
                if ord(c) >= 0x100 and c not in self.cjk:
                    self.cjk.append(c)
        return encode(text, lang, self.where(key, lang), key)

    def has(self, key):
        return key in self.tables[0]


def c_literal(data):
    body = []
    for b in data:
        if b == 0x5C:
            body.append('\\\\')
        elif b == 0x22:
            body.append('\\"')
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            body.append(chr(b))
        else:
            body.append('\\%03o' % b)
    return '"' + ''.join(body) + '"'


def write_messages(texts, dst):
    with open(dst, 'w', encoding='ascii') as out:
        out.write('// Generated from src/ui/text; do not edit.\n')
        out.write('#include "ui/msg_box.h"\n\n')
        out.write('const char* const MsgTable[%d][%d] = {\n' % (LANGUAGES, MESSAGES))
        for lang in range(LANGUAGES):
            out.write('    {\n')
            for k in range(MESSAGES):
                out.write('        %s,\n' % c_literal(texts.encoded(str(k), lang)))
            out.write('    },\n')
        out.write('};\n')


RECORD_WORDS = {'id', 'parent', 'kind', 'type', 'level', 'callback', 'label', 'pal', 'desc', 'min', 'max', 'last',
                'delta', 'width', 'count', 'per_row', 'sep', 'unit', 'off', 'options', 'kblen', 'disabled', 'readonly',
                'password', 'shown', 'numbered', 'right_label', 'cols', 'col_width', 'col_pos', 'col_count', 'col_cur',
                'state'}


def read_records(paths):
    rows = []
    for path in paths:
        with open(path, encoding='utf-8') as f:
            for n, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith('#'):
                    continue
                # A value runs to the next key= word, so labels and options keep their blanks.
                marks = list(re.finditer(r'(?:^|\s)(\w+)=', line))
                if not marks or marks[0].start() != 0:
                    raise Fault('%s:%d: expected key=value words' % (path, n))
                fields = {'where': '%s:%d' % (path, n)}
                for i, m in enumerate(marks):
                    if m.group(1) not in RECORD_WORDS:
                        raise Fault('%s:%d: unknown word "%s="' % (path, n, m.group(1)))
                    end = marks[i + 1].start() if i + 1 < len(marks) else len(line)
                    value = line[m.end():end].strip()
                    # Quotes keep a value's outer blanks (" From:").
                    if len(value) >= 2 and value[0] == value[-1] == '"':
                        value = value[1:-1]
                    fields[m.group(1)] = value
                if 'id' not in fields or not fields.get('label'):
                    raise Fault('%s:%d: a record needs id= and label=' % (path, n))
                rows.append(fields)
    return rows


def known_callbacks(headers):
    names = set()
    for h in headers:
        with open(h, encoding='utf-8') as f:
            names.update(re.findall(r'int32_t\s+(Callback_\w+)\s*\(', f.read()))
    return names


def number(r, word, default=0):
    text = r.get(word, str(default))
    try:
        return int(text, 0)
    except ValueError:
        raise Fault('%s: record %s: %s "%s" is no number' % (r['where'], r['id'], word, text))


def check_texts(texts, keys, width, where, what):
    """Every language's coded text of each key fits width bytes."""
    for key in keys:
        if not texts.has(key):
            raise Fault('%s: key "%s" is not in the English table' % (where, key))
        for lang in range(LANGUAGES):
            if width and len(texts.encoded(key, lang)) > width:
                fail(texts.where(key, lang), key, lang,
                     '%s "%s" wider than its %d cells' % (what, texts.text(key, lang), width))


def check_records(rows, texts, callbacks):
    ids = {}
    for r in rows:
        where = r['where']
        try:
            rid = int(r['id'])
        except ValueError:
            raise Fault('%s: id "%s" is no number' % (where, r['id']))
        if rid < 0 or rid >= OPT_COUNT:
            raise Fault('%s: record id %d outside 0-%d' % (where, rid, OPT_COUNT - 1))
        if rid in FREE_IDS:
            raise Fault('%s: record id %d belongs to no record' % (where, rid))
        if rid in ids:
            raise Fault('%s: record id %d used twice (first at %s)' % (where, rid, ids[rid]['where']))
        r['id'] = rid
        ids[rid] = r
    for r in rows:
        where = r['where']
        parent = r.get('parent', '-')
        if parent != '-' and (not parent.isdigit() or int(parent) not in ids):
            raise Fault('%s: record %d: parent %s does not exist' % (where, r['id'], parent))
        if parent != '-' and ids[int(parent)].get('kind', 'menu') not in ('menu', 'list'):
            raise Fault('%s: record %d: parent %s is no page' % (where, r['id'], parent))
        kind = r.get('kind', 'menu')
        if kind not in KINDS:
            raise Fault('%s: record %d: kind "%s" unknown' % (where, r['id'], kind))
        if r.get('type', 'NONE') not in TYPES:
            raise Fault('%s: record %d: type "%s" unknown' % (where, r['id'], r['type']))
        if r.get('desc', '0') == '1' and kind == 'value':
            raise Fault('%s: record %d: a value item carries no page labels' % (where, r['id']))
        if 'state' in r and (kind == 'value' or not re.fullmatch(r'StateFunc_\w+', r['state'])):
            raise Fault('%s: record %d: state "%s" is no page routine' % (where, r['id'], r['state']))
        cb = r.get('callback', '-')
        if cb != '-' and cb not in callbacks:
            raise Fault('%s: record %d: callback %s does not exist' % (where, r['id'], cb))
        key = 'label:' + r['label']
        if not texts.has(key):
            raise Fault('%s: record %d: key "%s" is not in the English table' % (where, r['id'], key))
        for lang in range(LANGUAGES):
            if cells(texts.text(key, lang)) > LABEL_CELLS:
                fail(texts.where(key, lang), key, lang, 'label wider than its %d cells' % LABEL_CELLS)
        options = ['opt:' + o for o in r.get('options', '').split('|') if o]
        r['option_keys'] = options
        if options:
            lo, hi = number(r, 'min'), number(r, 'max')
            last = number(r, 'last') or hi
            if hi > last:
                raise Fault('%s: record %d: max %d past the last option %d' % (where, r['id'], hi, last))
            if len(options) != last - lo + 1:
                raise Fault('%s: record %d: %d options for the range %d-%d' % (where, r['id'], len(options), lo, last))
            if 'width' not in r:
                # The widest English option sets the cell.
                r['width'] = str(max(len(texts.encoded(o, 0)) for o in options))
            check_texts(texts, options, number(r, 'width'), where, 'option')
        cols = ['col:' + c for c in r.get('cols', '').split('|') if c]
        r['col_keys'] = cols
        if cols:
            if 'col_width' not in r:
                r['col_width'] = str(max(len(texts.encoded(c, 0)) for c in cols))
            check_texts(texts, cols, number(r, 'col_width'), where, 'column title')
        for word in ('sep', 'unit'):
            if len(r.get(word, '').encode('ascii', 'replace')) > 15:
                raise Fault('%s: record %d: %s "%s" longer than 15 characters' % (where, r['id'], word, r[word]))
    return ids


def padded_block(texts, keys, width):
    """A block per language of the keys' texts, each padded on the left to width and NUL-ended."""
    block = b''
    for lang in range(LANGUAGES):
        for key in keys:
            data = texts.encoded(key, lang)
            block += b' ' * (width - len(data)) + data + b'\0'
    return block


def read_shared_tables(path, texts):
    tables = []
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            words = line.split()
            where = '%s:%d' % (path, n)
            if len(words) != 4 or words[1] not in ('block', 'list') or not words[2].isdigit():
                raise Fault('%s: expected <symbol> block|list <width> <table name>' % where)
            symbol, form, width, name = words[0], words[1], int(words[2]), words[3]
            keys = []
            while texts.has('table:%s.%d' % (name, len(keys))):
                keys.append('table:%s.%d' % (name, len(keys)))
            if not keys:
                raise Fault('%s: the English table has no key "table:%s.0"' % (where, name))
            if form == 'block' and width == 0:
                raise Fault('%s: a block table needs a width' % where)
            for lang in range(LANGUAGES):
                extra = 'table:%s.%d' % (name, len(keys))
                if extra in texts.tables[lang]:
                    fail(texts.where(extra, lang), extra, lang, 'the English table has no such key')
            check_texts(texts, keys, width, where, 'text')
            tables.append((symbol, form, width, keys))
    return tables


def write_shared_tables(tables, texts, dst):
    with open(dst, 'w', encoding='ascii') as out:
        out.write('// Generated from src/ui/text; do not edit.\n')
        out.write('#include "ui/menu_tables.h"\n\n')
        for symbol, form, width, keys in tables:
            if form == 'block':
                block = padded_block(texts, keys, width)
                out.write('char %s[%d * %d * %d] = %s;\n' % (symbol, LANGUAGES, len(keys), width + 1,
                                                            c_literal(block[:-1])))
                continue
            dims = '[%d]' % LANGUAGES + ('[%d]' % len(keys) if len(keys) > 1 else '')
            out.write('const char* const %s%s = {\n' % (symbol, dims))
            for lang in range(LANGUAGES):
                items = []
                for key in keys:
                    data = texts.encoded(key, lang)
                    items.append(c_literal(b' ' * max(0, width - len(data)) + data))
                out.write('    %s,\n' % (('{%s}' % ', '.join(items)) if len(keys) > 1 else items[0]))
            out.write('};\n')


def record_init(r):
    """The static data of a record: an OptDesc initializer."""
    rid = r['id']
    pal = [p if p != 'X' else '0xFF' for p in r.get('pal', 'X,X,X').split(',')]
    cb = r.get('callback', '-')
    desc = r.get('desc', '0') == '1'
    kind = r.get('kind', 'menu')
    f = ['.kind = %s' % KINDS[kind], '.label = %s' % ('gRec%d.labels' % rid if desc else 'kLabel%d' % rid)]
    for word in ('disabled', 'password', 'readonly'):
        if number(r, word):
            f.append('.%s = %d' % (word, number(r, word)))
    f.append('.reserved = -1')
    f.append('.level = %d' % number(r, 'level'))
    if cb != '-':
        f.append('.callback = %s' % cb)
    if kind == 'value':
        v = ['.argtype = ARGTYPE_%s' % r.get('type', 'NONE'), '.arg_min = %d' % number(r, 'min'),
             '.arg_max = %d' % number(r, 'max'), '.delta = %d' % number(r, 'delta'),
             '.width = %d' % number(r, 'width'), '.count = %d' % number(r, 'count', 1),
             '.per_row = %d' % number(r, 'per_row'), '.arg_vec = kVec%d' % rid]
        if r['option_keys'] or 'kblen' in r:
            v.append('.optlist = kOptions%d' % rid)
        if 'unit' in r:
            v.append('.unit_flag = 1')
        if number(r, 'off'):
            v.append('.off_flag = 1')
        if 'unit' in r or 'sep' in r:
            v.append('.sep = %s' % c_literal(r.get('unit', r.get('sep', '')).encode('ascii')))
        v.append('.opt_last = %d' % number(r, 'last'))
        f.append('.v = {%s}' % ', '.join(v))
    else:
        p = ['.shown = %d' % number(r, 'shown')]
        if 'state' in r:
            # The state routine that takes the keys once the page is entered.
            p.insert(0, '.routine = &%s' % r['state'])
        for word in ('numbered', 'right_label'):
            if number(r, word):
                p.append('.%s = %d' % (word, number(r, word)))
        if r['col_keys']:
            p += ['.col_titles = kCols%d' % rid, '.col_title_pos = %d' % number(r, 'col_pos'),
                  '.col_count = %d' % len(r['col_keys'])]
        elif 'col_count' in r:
            # Columns without titles: an item of its own names them.
            p.append('.col_count = %d' % number(r, 'col_count'))
        p.append('.col_cur = %d' % number(r, 'col_cur'))
        f.append('.p = {%s}' % ', '.join(p))
    f.append('.id = %d' % rid)
    f.append('.palette = {5, 6, 7, 8, %s}' % ', '.join(pal))
    return '{%s}' % ', '.join(f)


def write_records(rows, texts, headers, dst):
    with open(dst, 'w', encoding='ascii') as out:
        out.write('// Generated from the pages\' record tables and src/ui/text; do not edit.\n')
        out.write('#include "menu/menu_records.h"\n')
        out.write('#include "ui/state_table.h"\n')
        for h in headers:
            out.write('#include "%s"\n' % h.split('/src/')[-1].split('src/')[-1])
        out.write('\nnamespace {\n\n')
        slots = []
        for r in rows:
            rid = r['id']
            desc = r.get('desc', '0') == '1'
            labels = ',\n'.join('    %s' % c_literal(texts.encoded('label:' + r['label'], lang))
                                for lang in range(LANGUAGES))
            vec = opts = None
            if r.get('kind', 'menu') == 'value':
                # Room for every element the engine may step through.
                n = max(number(r, 'count', 1), 8)
                kblen = number(r, 'kblen')
                # A keyboard item's elements each hold their slot's length.
                init = ' = {%s}' % ', '.join([str(kblen)] * number(r, 'count', 1)) if kblen else ' = {}'
                out.write('int32_t kVec%d[%d]%s;\nconst int32_t kVecInit%d[%d]%s;\n' % (rid, n, init, rid, n, init))
                vec = (n, 'kVec%d' % rid, 'kVecInit%d' % rid)
                if r['option_keys']:
                    block = padded_block(texts, r['option_keys'], number(r, 'width'))
                elif kblen:
                    block = b'\0' * (kblen * number(r, 'count', 1))
                else:
                    block = None
                if block is not None:
                    lit = c_literal(block[:-1]) if block else '""'
                    out.write('char kOptions%d[] = %s;\nconst char kOptionsInit%d[] = %s;\n' % (rid, lit, rid, lit))
                    opts = (len(block), 'kOptions%d' % rid, 'kOptionsInit%d' % rid)
            if r['col_keys']:
                cols = padded_block(texts, r['col_keys'], number(r, 'col_width'))
                out.write('const char kCols%d[] = %s;\n' % (rid, c_literal(cols[:-1])))
            if desc:
                body = record_init(r)
                out.write('MenuDesc gRec%d = {%s,\n  {\n%s}};\n' % (rid, body, labels))
                out.write('const MenuDesc kInit%d = {%s,\n  {\n%s}};\n\n' % (rid, body, labels))
                slots.append((r, '&gRec%d.opt' % rid, '&kInit%d' % rid, 'sizeof(MenuDesc)', vec, opts))
            else:
                out.write('const char* const kLabel%d[%d] = {\n%s};\n' % (rid, LANGUAGES, labels))
                body = record_init(r)
                out.write('OptDesc gRec%d = %s;\nconst OptDesc kInit%d = %s;\n\n' % (rid, body, rid, body))
                slots.append((r, '&gRec%d' % rid, '&kInit%d' % rid, 'sizeof(OptDesc)', vec, opts))
        out.write('}  // namespace\n\n')
        out.write('const MenuRecSlot kMenuRecs[] = {\n')
        for r, rec, init, size, vec, opts in slots:
            parent = r.get('parent', '-')
            v = '%s, %s, %d' % (vec[1], vec[2], vec[0]) if vec else 'nullptr, nullptr, 0'
            o = '%s, %s, %d' % (opts[1], opts[2], opts[0]) if opts else 'nullptr, nullptr, 0'
            out.write('    {%d, %s, %s, %s, %s, %s, %s},\n' % (r['id'], parent if parent != '-' else '-1', rec, init,
                                                            size, v, o))
        out.write('};\n')
        out.write('const int kMenuRecCount = sizeof(kMenuRecs) / sizeof(kMenuRecs[0]);\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--text', required=True)
    ap.add_argument('--msg-out', required=True)
    ap.add_argument('--tables-out')
    ap.add_argument('--records', action='append', default=[])
    ap.add_argument('--callbacks', action='append', default=[])
    ap.add_argument('--records-out')
    ap.add_argument('--cjk-out')
    a = ap.parse_args()
    try:
        texts = Texts(a.text)
        shared = os.path.join(a.text, 'tables.txt')
        tables = read_shared_tables(shared, texts) if os.path.exists(shared) else []
        rows = read_records(a.records)
        check_records(rows, texts, known_callbacks(a.callbacks))
        # Every text of every table is coded, so a fault shows even in a
        # text no record or message uses yet.
        for lang in range(LANGUAGES):
            for key in texts.tables[lang]:
                texts.encoded(key, lang)
        write_messages(texts, a.msg_out)
        if a.tables_out:
            write_shared_tables(tables, texts, a.tables_out)
        if a.records_out:
            write_records(rows, texts, a.callbacks, a.records_out)
        if a.cjk_out:
            with open(a.cjk_out, 'w', encoding='utf-8') as out:
                out.write('# Generated: the CJK characters the menu texts use.\n')
                for c in texts.cjk:
                    out.write(c + '\n')
    except Fault as e:
        sys.exit(str(e))


if __name__ == '__main__':
    main()
