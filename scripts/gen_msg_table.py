#!/usr/bin/env python3
"""The menu texts and records as data.

Reads one UTF-8 text table per language (<dir>/messages_en.txt for English,
<dir>/messages_<code>.txt for the others; lines <key> TAB <text>) and the
pages' record tables, checks them, and writes:
  - the message table MsgTable[26][256] (ui library);
  - the pages' records with their 26 label pointers and option blocks
    (menu library);
  - the CJK characters the texts use, one per line, for the glyph build.

Keys: a message id (0-255), label:<name>, opt:<name>, col:<name>,
text:<name> and table:<name>.<n>. A language that lacks a key takes the
English text.

A record line is key=value words; a value runs to the next key= word:
  id=471 parent=468 kind=value type=STR level=99 callback=Callback_Shutdown
  max=8 width=10 options=OFF|Everyday label=Auto Rebooting

Usage: gen_msg_table.py --text <dir> --msg-out <cpp>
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
FREE_IDS = {521, 522, 556, 557, 558}  # no record may take these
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
                    end = marks[i + 1].start() if i + 1 < len(marks) else len(line)
                    fields[m.group(1)] = line[m.end():end].strip()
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
        if parent != '-' and ids[int(parent)].get('kind') not in ('menu', 'list'):
            raise Fault('%s: record %d: parent %s is no page' % (where, r['id'], parent))
        kind = r.get('kind', 'menu')
        if kind not in KINDS:
            raise Fault('%s: record %d: kind "%s" unknown' % (where, r['id'], kind))
        if r.get('type', 'NONE') not in TYPES:
            raise Fault('%s: record %d: type "%s" unknown' % (where, r['id'], r['type']))
        cb = r.get('callback', '-')
        if cb != '-' and cb not in callbacks:
            raise Fault('%s: record %d: callback %s does not exist' % (where, r['id'], cb))
        key = 'label:' + r['label']
        if not texts.has(key):
            raise Fault('%s: record %d: key "%s" is not in the English table' % (where, r['id'], key))
        for lang in range(LANGUAGES):
            if cells(texts.text(key, lang)) > LABEL_CELLS:
                fail(texts.where(key, lang), key, lang, 'label wider than its %d cells' % LABEL_CELLS)
        options = [o for o in r.get('options', '').split('|') if o]
        r['option_keys'] = options
        if options:
            lo, hi = int(r.get('min', 0)), int(r.get('max', 0))
            if len(options) != hi - lo + 1:
                raise Fault('%s: record %d: %d options for the range %d-%d' % (where, r['id'], len(options), lo, hi))
            width = int(r.get('width', 0))
            for o in options:
                okey = 'opt:' + o
                if not texts.has(okey):
                    raise Fault('%s: record %d: key "%s" is not in the English table' % (where, r['id'], okey))
                for lang in range(LANGUAGES):
                    if len(texts.encoded(okey, lang)) > width:
                        fail(texts.where(okey, lang), okey, lang,
                             'option "%s" wider than the item\'s %d cells' % (texts.text(okey, lang), width))
    return ids


def write_records(rows, texts, headers, dst):
    with open(dst, 'w', encoding='ascii') as out:
        out.write('// Generated from the pages\' record tables and src/ui/text; do not edit.\n')
        out.write('#include "menu/menu_records.h"\n')
        for h in headers:
            out.write('#include "%s"\n' % h.split('/src/')[-1].split('src/')[-1])
        out.write('\nnamespace {\n\n')
        for r in rows:
            key = 'label:' + r['label']
            out.write('const char* const kLabel%d[%d] = {\n' % (r['id'], LANGUAGES))
            for lang in range(LANGUAGES):
                out.write('    %s,\n' % c_literal(texts.encoded(key, lang)))
            out.write('};\n')
            if r['option_keys']:
                width = int(r['width'])
                block = b''
                for lang in range(LANGUAGES):
                    for o in r['option_keys']:
                        data = texts.encoded('opt:' + o, lang)
                        block += b' ' * (width - len(data)) + data + b'\0'
                out.write('const char kOptions%d[] = %s;\n' % (r['id'], c_literal(block)))
        out.write('\n}  // namespace\n\n')
        out.write('const MenuRecRow kMenuRecRows[] = {\n')
        for r in rows:
            pal = [int(p) if p != 'X' else 0xFF for p in r.get('pal', 'X,X,X').split(',')]
            cb = r.get('callback', '-')
            out.write('    {%d, %s, %s, ARGTYPE_%s, kLabel%d, %s, %s, %s, %s, %s, %s, %s, {%s}, %s, %s},\n' % (
                r['id'], r.get('parent', '-') if r.get('parent', '-') != '-' else '-1', KINDS[r.get('kind', 'menu')],
                r.get('type', 'NONE'), r['id'], r.get('level', '0'), cb if cb != '-' else 'nullptr',
                r.get('min', '0'), r.get('max', '0'), r.get('width', '0'), r.get('count', '0'),
                ('kOptions%d' % r['id']) if r['option_keys'] else 'nullptr', ', '.join('%d' % p for p in pal),
                r.get('shown', '0'), r.get('desc', '0')))
        out.write('};\n')
        out.write('const int kMenuRecRowCount = sizeof(kMenuRecRows) / sizeof(kMenuRecRows[0]);\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--text', required=True)
    ap.add_argument('--msg-out', required=True)
    ap.add_argument('--records', action='append', default=[])
    ap.add_argument('--callbacks', action='append', default=[])
    ap.add_argument('--records-out')
    ap.add_argument('--cjk-out')
    a = ap.parse_args()
    try:
        texts = Texts(a.text)
        rows = read_records(a.records)
        check_records(rows, texts, known_callbacks(a.callbacks))
        # Every text of every table is coded, so a fault shows even in a
        # text no record or message uses yet.
        for lang in range(LANGUAGES):
            for key in texts.tables[lang]:
                texts.encoded(key, lang)
        write_messages(texts, a.msg_out)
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
