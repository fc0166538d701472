#!/usr/bin/env python3
"""Checks that src/ keeps the layer table of cmake/layers.cmake.

Usage: layer_check.py [ROOT] [--libs DIR]
  ROOT holds cmake/layers.cmake and src/ (default: the tree this script
  sits in); DIR holds the built libdvr_<folder>.a libraries.

Reports, one line each, and exits 1 when any is found:
  - an include of a folder the including folder's row does not allow
    (an upward arrow, or a product folder reaching the stand-in board);
  - a gap around the table: a project header included with angle brackets,
    ".." in an include path, or a quoted include that names no file under
    src/ (headers are named from src/, so every arrow is seen);
  - a weak definition (__attribute__((weak)), [[gnu::weak]], #pragma weak):
    with several libraries, link order would decide which definition wins.
  - with --libs (a folder that must hold the libraries): a symbol a library uses that another product library
    defines, where the user's row does not allow the definer: static
    libraries on one link line would resolve such an upward call silently.
Weak definitions are found in the source, not the built objects: nm shows
inline functions as weak.
"""
import subprocess
import os
import re
import sys

SOURCE_EXT = ('.h', '.hpp', '.c', '.cc', '.cpp')

SET_RE = re.compile(r'^\s*set\(\s*DVR_LAYER_(\w+)\s*(.*?)\)\s*(#.*)?$')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLE_RE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
WEAK_ATTR_RE = re.compile(
    r'__attribute__\s*\(\((?:[^()]|\([^()]*\))*?\b(?:__)?weak(?:__)?\b'
    r'|\[\[\s*(?:gnu|__gnu__)\s*::\s*(?:__)?weak(?:__)?\s*\]\]')
PRAGMA_WEAK_RE = re.compile(r'^\s*#\s*pragma\s+weak\s+(\w+)')
DEFINE_RE = re.compile(r'^\s*#\s*define\s+(\w+)\s+(.*)$')
IDENT_CALL_RE = re.compile(r'([A-Za-z_]\w*)\s*\(')


def read_layers(path):
    """Returns {folder: set of folders it may include}."""
    table = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = SET_RE.match(line)
            if not m:
                continue
            words = m.group(2).replace('"', ' ').split()
            table[m.group(1)] = set(words)
    return table


def strip_comments_and_strings(text):
    """Blanks comments and string/char literals, keeping line breaks and the
    quoted file name of #include lines (needed for the include scan)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(''.join('\n' if ch == '\n' else ' ' for ch in text[i:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def folder_of(rel_to_src):
    parts = rel_to_src.split('/')
    return parts[0] if len(parts) > 1 else ''


def check_includes(rel, folder, raw_lines, table, src_dir, findings):
    allowed = table.get(folder)
    src_rel = 'src/' + rel
    for lineno, line in enumerate(raw_lines, 1):
        a = ANGLE_RE.match(line)
        if a:
            if os.path.isfile(os.path.join(src_dir, a.group(1))):
                findings.append(f'{src_rel}:{lineno}: include <{a.group(1)}> names a project '
                                f'header with angle brackets (quote it)')
            continue
        m = INCLUDE_RE.match(line)
        if not m:
            continue
        target = m.group(1)
        if '..' in target.split('/'):
            findings.append(f'{src_rel}:{lineno}: include "{target}" climbs with .. '
                            f'(name headers from src/)')
            continue
        if target.startswith('/') or not os.path.isfile(os.path.join(src_dir, target)):
            findings.append(f'{src_rel}:{lineno}: include "{target}" leaves src/ '
                            f'(no such file under src/)')
            continue
        if allowed is None:
            continue
        other = target.split('/')[0] if '/' in target else ''
        if not other or other == folder or other not in table:
            continue
        if other in allowed:
            continue
        if other == 'sim':
            findings.append(f'{src_rel}:{lineno}: include "{target}" reaches the '
                            f'stand-in board (no product folder includes src/sim; '
                            f'folder {folder} may not include sim)')
        else:
            findings.append(f'{src_rel}:{lineno}: include "{target}" runs upward '
                            f'(folder {folder} may not include {other})')


def weak_name(code, start, end):
    """The function a weak marker at code[start:end] applies to."""
    stop = len(code)
    for ch in ';{=':
        k = code.find(ch, end)
        if 0 <= k < stop:
            stop = k
    m = IDENT_CALL_RE.search(code, end, stop)
    if m:
        return m.group(1)
    # The attribute follows the declarator: "int f() __attribute__((weak));"
    begin = max(code.rfind(';', 0, start), code.rfind('}', 0, start),
                code.rfind('\n#', 0, start)) + 1
    names = IDENT_CALL_RE.findall(code, begin, start)
    return names[0] if names else '?'


def check_weak(rel, code, findings):
    src_rel = 'src/' + rel
    markers = []
    lines = code.split('\n')
    for line in lines:
        m = DEFINE_RE.match(line)
        if m and WEAK_ATTR_RE.search(m.group(2)):
            markers.append(m.group(1))
    patterns = [WEAK_ATTR_RE.pattern]
    patterns += [r'\b' + re.escape(name) + r'\b' for name in markers]
    marker_re = re.compile('|'.join(f'(?:{p})' for p in patterns))
    offset = 0
    for lineno, line in enumerate(lines, 1):
        m = PRAGMA_WEAK_RE.match(line)
        if m:
            findings.append(f'{src_rel}:{lineno}: weak definition of {m.group(1)} '
                            f'(#pragma weak; no weak definitions in the product)')
        elif DEFINE_RE.match(line) and DEFINE_RE.match(line).group(1) in markers:
            findings.append(f'{src_rel}:{lineno}: macro {DEFINE_RE.match(line).group(1)} '
                            f'marks weak definitions (no weak definitions in the product)')
        elif not line.lstrip().startswith('#'):
            for w in marker_re.finditer(line):
                name = weak_name(code, offset + w.start(), offset + w.end())
                findings.append(f'{src_rel}:{lineno}: weak definition of {name} '
                                f'(no weak definitions in the product)')
        offset += len(line) + 1


def nm_symbols(path, *flags):
    out = subprocess.run(['nm', '-g', *flags, path], capture_output=True, text=True,
                         check=True).stdout
    syms = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(':'):
            syms.add((parts[-2], parts[-1]))
    return syms


def check_libs(lib_dir, table, findings):
    """Symbol arrows between the built libraries, by nm."""
    defined, used = {}, {}
    for folder in sorted(table):
        path = os.path.join(lib_dir, f'libdvr_{folder}.a')
        if not os.path.isfile(path):
            continue
        for kind, sym in nm_symbols(path, '--defined-only'):
            if kind in 'TDBRGS':  # strong code and data only: inline code is weak
                defined.setdefault(sym, set()).add(folder)
        used[folder] = {sym for kind, sym in nm_symbols(path, '-u') if kind == 'U'}
    for folder, syms in sorted(used.items()):
        allowed = table[folder] | {folder}
        for sym in sorted(syms):
            owners = defined.get(sym)
            if owners and not owners & allowed:
                findings.append(f'libdvr_{folder}.a: uses {sym} of '
                                f'{", ".join(sorted(owners))} (folder {folder} may not '
                                f'call {", ".join(sorted(owners))})')


def main(argv):
    argv = list(argv)
    lib_dir = None
    if '--libs' in argv:
        k = argv.index('--libs')
        if k + 1 >= len(argv):
            print('layer_check: --libs needs a folder', file=sys.stderr)
            return 2
        lib_dir = argv[k + 1]
        del argv[k:k + 2]
        # An empty or mistyped folder would check nothing and pass.
        if not os.path.isdir(lib_dir) or not any(
                n.startswith('libdvr_') and n.endswith('.a') for n in os.listdir(lib_dir)):
            print(f'layer_check: --libs {lib_dir} holds no libdvr_*.a libraries', file=sys.stderr)
            return 2
    root = argv[1] if len(argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    layers_path = os.path.join(root, 'cmake', 'layers.cmake')
    src_dir = os.path.join(root, 'src')
    if not os.path.isfile(layers_path) or not os.path.isdir(src_dir):
        print(f'layer_check: {root} has no cmake/layers.cmake or src/', file=sys.stderr)
        return 2
    table = read_layers(layers_path)
    if not table:
        print(f'layer_check: {layers_path} holds no DVR_LAYER_ rows', file=sys.stderr)
        return 2
    findings = []
    for dirpath, dirnames, filenames in os.walk(src_dir):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXT):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src_dir).replace(os.sep, '/')
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            code = strip_comments_and_strings(text)
            # Include names are quoted, so the names come from the text and
            # the code (comments removed) says which lines are directives.
            directive = re.compile(r'^\s*#\s*include\s*["<]')
            kept = [t if directive.match(c) else ''
                    for t, c in zip(text.split('\n'), code.split('\n'))]
            check_includes(rel, folder_of(rel), kept, table, src_dir, findings)
            check_weak(rel, code, findings)
    if lib_dir:
        check_libs(lib_dir, table, findings)
    for line in findings:
        print(line)
    if findings:
        print(f'layer_check: {len(findings)} finding(s)', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
