#!/usr/bin/env python3
"""Turns the message source table (<id> TAB <text>, one text per key) into
the C++ definition of MsgTable. Usage: gen_msg_table.py <messages.txt> <out.cpp>"""
import sys

LANGUAGES = 26
MESSAGES = 256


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


def c_literal(text):
    body = []
    for b in text.encode('utf-8'):
        if b == 0x5C:
            body.append('\\\\')
        elif b == 0x22:
            body.append('\\"')
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            body.append(chr(b))
        else:
            body.append('\\%03o' % b)
    return '"' + ''.join(body) + '"'


def main():
    src, dst = sys.argv[1], sys.argv[2]
    texts = {}
    with open(src, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            key, sep, text = line.partition('\t')
            if not sep or not key.isdigit() or int(key) >= MESSAGES:
                sys.exit('%s:%d: expected <id> TAB <text>' % (src, n))
            if int(key) in texts:
                sys.exit('%s:%d: id %s given twice' % (src, n, key))
            texts[int(key)] = unescape(text)
    missing = [k for k in range(MESSAGES) if k not in texts]
    if missing:
        sys.exit('%s: ids without text: %s' % (src, missing[:10]))
    with open(dst, 'w', encoding='ascii') as out:
        out.write('// Generated from %s; do not edit.\n' % src.split('/src/')[-1])
        out.write('#include "ui/msg_box.h"\n\nnamespace {\n')
        out.write('constexpr const char* kEnglish[%d] = {\n' % MESSAGES)
        for k in range(MESSAGES):
            out.write('    %s,\n' % c_literal(texts[k]))
        out.write('};\n}  // namespace\n\n')
        out.write('const char* const MsgTable[%d][%d] = {\n' % (LANGUAGES, MESSAGES))
        for _ in range(LANGUAGES):
            out.write('    {' + ', '.join('kEnglish[%d]' % k for k in range(MESSAGES)) + '},\n')
        out.write('};\n')


if __name__ == '__main__':
    main()
