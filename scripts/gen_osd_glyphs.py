#!/usr/bin/env python3
"""Builds the on-screen glyph data from GNU Unifont: the 80 palettes of 256
glyph records, the CJK glyph list and its index by UTF-16 code unit.
Usage: gen_osd_glyphs.py <unifont.hex> <cjk_chars.txt> <out.cpp>"""
import sys

PALETTES = 80
CJK_LIST = 1534
CJK_MISSING = 0x2000

# Our own shapes for the codes with a fixed role; '#' is ink. Their code
# fields lie in the private-use area so the text view can tell them apart.
ROLE_SHAPES = {
    0xE001: ('', '', '', '', '', '', '       #########', '     ###########', '    ###         ',
             '    ##          ', '   ##           ', '   ##           ', '   ##           ', '   ##           ',
             '   ##           ', '   ##           '),  # 1 top-left corner
    0xE002: ('   ##           ', '   ##           ', '   ##           ', '   ##           ', '   ##           ',
             '   ##           ', '    ##          ', '    ###         ', '     ###########', '       #########',
             '', '', '', '', '', ''),  # 2 bottom-left corner
    0xE003: ('', '', '', '', '', '', '#########       ', '###########     ', '         ###    ',
             '          ##    ', '           ##   ', '           ##   ', '           ##   ', '           ##   ',
             '           ##   ', '           ##   '),  # 3 top-right corner
    0xE004: ('           ##   ', '           ##   ', '           ##   ', '           ##   ', '           ##   ',
             '           ##   ', '          ##    ', '         ###    ', '###########     ', '#########       ',
             '', '', '', '', '', ''),  # 4 bottom-right corner
    0xE005: ('', '', '', '################', '#              #', '#              #', '#              #',
             '#              #', '#              #', '#              #', '#              #', '#              #',
             '################', '', '', ''),  # 5 progress: empty
    0xE006: ('', '', '', '################', '########       #', '########       #', '########       #',
             '########       #', '########       #', '########       #', '########       #', '########       #',
             '################', '', '', ''),  # 6 progress: half
    0xE007: ('', '', '', '################', '################', '################', '################',
             '################', '################', '################', '################', '################',
             '################', '', '', ''),  # 7 progress: full
    0xE008: ('', '  ###########   ', ' #           #  ', ' #   #####   #  ', ' #  #        #  ', ' #  #        #  ',
             ' #   ####    #  ', ' #       #   #  ', ' #       #   #  ', ' #  #####    #  ', ' #           #  ',
             '  ###########   ', '', '', '', ''),  # 8 daylight-saving mark: summer
    0xE009: ('', '  ###########   ', ' #           #  ', ' #  #     #  #  ', ' #  #     #  #  ', ' #  #  #  #  #  ',
             ' #  #  #  #  #  ', ' #  # # # #  #  ', ' #  ##   ##  #  ', ' #  #     #  #  ', ' #           #  ',
             '  ###########   ', '', '', '', ''),  # 9 daylight-saving mark: winter
    0xE00A: ('', '    ####        ', '   #    #       ', '  #  ##  #      ', '  #  ##  #      ', '   #    #       ',
             '    ####        ', '     ##         ', '     ##         ', '     #####      ', '     ##         ',
             '     ####       ', '     ##         ', '', '', ''),  # 10 key
    0xE02D: ('', '', '', '', '', '', '', '################', '################', '', '', '', '', '', '',
             ''),  # '-' full-width bar
    0xE03B: ('', ' ############## ', ' #            # ', ' # ########## # ', ' # #        # # ', ' # #        # # ',
             ' # #        # # ', ' # #        # # ', ' # ########## # ', ' #            # ', ' ############## ',
             '      ####      ', '    ########    ', '', '', ''),  # monitor symbol of palette 5
}
ROLE_CODES = {1: 0xE001, 2: 0xE002, 3: 0xE003, 4: 0xE004, 5: 0xE005, 6: 0xE006, 7: 0xE007, 8: 0xE008,
              9: 0xE009, 10: 0xE00A, ord('-'): 0xE02D}


def shape_bits(rows):
    out = bytearray()
    for r in rows:
        word = 0
        for i, ch in enumerate(r.ljust(16)[:16]):
            if ch == '#':
                word |= 0x8000 >> i
        out += bytes((word >> 8, word & 0xFF))
    return bytes(out)


def load_unifont(path):
    font = {}
    with open(path) as f:
        for line in f:
            code, _, hexbits = line.strip().partition(':')
            if not hexbits:
                continue
            cp = int(code, 16)
            if cp > 0xFFFF:
                continue
            raw = bytes.fromhex(hexbits)
            if len(raw) == 16:  # 8 pixels wide: centred in the 16-pixel cell
                bits = bytearray()
                for b in raw:
                    word = b << 4
                    bits += bytes((word >> 8, word & 0xFF))
                font[cp] = bytes(bits)
            elif len(raw) == 32:
                font[cp] = raw
    return font


class Pool:
    def __init__(self):
        self.glyphs, self.index = [], {}

    def add(self, code, bits):
        key = (code, bits)
        if key not in self.index:
            self.index[key] = len(self.glyphs)
            self.glyphs.append(key)
        return self.index[key]


def main():
    font = load_unifont(sys.argv[1])
    blank = bytes(32)
    pool = Pool()

    def glyph(cp):
        return pool.add(cp, font.get(cp, blank))

    def role(cp):
        return pool.add(cp, shape_bits(ROLE_SHAPES[cp]))

    empty = pool.add(0, blank)
    substitute = pool.add(0xFFFD, font.get(0xFFFD, blank))
    # Codes shared by every palette: ASCII and the fixed roles.
    base = [empty] * 256
    for c in range(32, 127):
        base[c] = glyph(c)
    for c, cp in ROLE_CODES.items():
        base[c] = role(cp)
    base[127] = substitute  # CJK characters past the run-time slots

    def with_upper(first_cp, lo=128, hi=256):
        pal = list(base)
        for c in range(lo, hi):
            pal[c] = glyph(first_cp + c - lo)
        return pal

    latin = list(base)
    for c in range(128, 160):
        latin[c] = glyph(0x0410 + c - 128)  # Cyrillic capitals
    for c in range(160, 256):
        latin[c] = glyph(c)  # Latin-1
    palettes = [latin] * PALETTES  # palettes without a role follow the Latin default
    p5 = list(latin)
    p5[ord(';')] = role(0xE03B)
    palettes[5] = p5
    palettes[6] = with_upper(0x0380)  # Greek
    palettes[7] = with_upper(0x0E00)  # Thai
    palettes[8] = with_upper(0x0600)  # Persian
    japanese = list(base)
    for c in range(161, 224):
        japanese[c] = glyph(0xFF61 + c - 161)  # half-width katakana
    palettes[1] = japanese

    # The CJK list: entry 0 blank, entry 1 the substitute, then the listed characters.
    cjk = [empty, substitute]
    index = {}
    with open(sys.argv[2], encoding='utf-8') as f:
        for line in f:
            for ch in line.split('#', 1)[0]:
                cp = ord(ch)
                if ch.isspace() or cp > 0xFFFF or cp in index or cp not in font:
                    continue
                if len(cjk) == CJK_LIST:
                    sys.exit('%s: more than %d characters' % (sys.argv[2], CJK_LIST - 2))
                index[cp] = len(cjk)
                cjk.append(glyph(cp))
    cjk += [substitute] * (CJK_LIST - len(cjk))
    for p in (3, 4, 62):  # rewritten at run time; the substitute until then
        palettes[p] = list(base[:128]) + [substitute] * 128

    with open(sys.argv[3], 'w', encoding='ascii') as out:
        out.write('// Generated from GNU Unifont and the CJK characters of the menu texts; do not edit.\n')
        out.write('#include "ui/osd_text.h"\n\nnamespace {\n')
        out.write('constexpr OsdGlyph kGlyphs[%d] = {\n' % len(pool.glyphs))
        for cp, bits in pool.glyphs:
            out.write('    {{0x%02X, 0x%02X}, {%s}},\n' % (cp >> 8, cp & 0xFF, ','.join('%d' % b for b in bits)))
        out.write('};\n}  // namespace\n\n')
        out.write('const OsdGlyph* OsdPaletteTable[kOsdPalettes][256] = {\n')
        for pal in palettes:
            out.write('    {' + ','.join('kGlyphs + %d' % g for g in pal) + '},\n')
        out.write('};\n\n')
        out.write('const OsdGlyph* const CjkGlyphList[kCjkGlyphs] = {\n    ')
        out.write(','.join('kGlyphs + %d' % g for g in cjk))
        out.write('};\n\n')
        out.write('const uint16_t CjkGlyphIndex[65536] = {\n')
        for start in range(0, 65536, 32):
            out.write('    ' + ','.join('%d' % index.get(u, CJK_MISSING) for u in range(start, start + 32)) + ',\n')
        out.write('};\n')


if __name__ == '__main__':
    main()
