#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/) from the shared
data, the test data, the examples and the hand-written models of tests/fuzz/seeds/. Large files are cut to their first lines, so the corpus
stays small. Usage: tests/fuzz/make_corpus.py SHARED_DATA_FOLDER"""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MAX_SEED = 8192

# Reader chosen by the first byte of a fuzz_Import input (see fuzz_Import.cpp).
READERS = {'fullprof': 0, 'fullprof4': 1, 'dmc': 2, 'ill': 3, 'xdd': 4, 'cpi': 5, 'xy': 6, 'xye': 7,
           'g42': 8, 'tof': 9, 'gsas': 10, 'background': 11, 'hkl': 12, 'hkls': 13, 'jana': 14,
           'grouped': 15}


def head(data, limit=MAX_SEED):
    """The first lines of data, at most limit bytes."""
    if len(data) <= limit:
        return data
    cut = data.rfind(b'\n', 0, limit)
    return data[:cut + 1] if cut > 0 else data[:limit]


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def thinned_example(text, keep_every):
    """The example model with one point in keep_every kept in its pattern."""
    out, inside, n = [], False, 0
    for line in text.splitlines(keepends=True):
        if b'</XIobsSigmaWeightList>' in line:
            inside = False
        if inside:
            n += 1
            if n % keep_every:
                continue
        if b'<XIobsSigmaWeightList>' in line:
            inside = True
        out.append(line)
    return b''.join(out)


def main(shared):
    shutil.rmtree(os.path.join(HERE, 'corpus'), ignore_errors=True)
    # Model files.
    for name in sorted(os.listdir(os.path.join(ROOT, 'tests', 'data', 'xml'))):
        write('fuzz_XMLLoad', name, read(os.path.join(ROOT, 'tests', 'data', 'xml', name)))
    example = read(os.path.join(ROOT, 'examples', 'pbso4.xml'))
    write('fuzz_XMLLoad', 'pbso4-thinned.xml', thinned_example(example, 60))
    for name in sorted(os.listdir(os.path.join(HERE, 'seeds'))):
        write('fuzz_XMLLoad', name, read(os.path.join(HERE, 'seeds', name)))
    # CIF files.
    for name in sorted(os.listdir(os.path.join(ROOT, 'tests', 'data', 'cif'))):
        write('fuzz_CIF', name, read(os.path.join(ROOT, 'tests', 'data', 'cif', name)))
    for name in sorted(os.listdir(os.path.join(shared, 'cif'))):
        write('fuzz_CIF', name, head(read(os.path.join(shared, 'cif', name))))
    # Imports: real files (their first lines) and the smallest cases of past faults.
    real = [('gsas', 'powder/pbso4/PBSO4.XRA'), ('gsas', 'powder/pbso4/PBSO4.CWN'),
            ('gsas', 'powder/nac/11BM_NAC.fxye'), ('gsas', 'powder/srtio3_gem/gem05984.gss'),
            ('gsas', 'powder/garnet/garnet.raw'), ('g42', 'powder/si3n4_3t2/sin_3t2.dat'),
            ('g42', 'powder/ybco_d1a/ybacud1a.dat'), ('dmc', 'powder/dymnge_dmc/dy.dat'),
            ('xye', 'powder/lactose/x3lactos.xye'), ('xy', 'powder/dash/tutorial-04/Tutorial_04.xye'),
            ('tof', 'powder/ceo2_pearl/CeO2_PEARL.dat'), ('hkls', 'single-crystal/2242624.hkl')]
    for reader, rel in real:
        data = head(read(os.path.join(shared, rel)))
        write('fuzz_Import', reader + '-' + os.path.basename(rel), bytes([READERS[reader]]) + data)
    made = {
        'fullprof-grid': ('fullprof', b'10 0.5 12\n 100 120 130 125 110\n'),
        'fullprof4-grid': ('fullprof4', b'10 0.5 11\n   100.0   120.0   130.0\n    10.0    11.0    11.4\n'),
        'ill-grid': ('ill', b'title\nline\nline\n3\n10 0.5\n 100 120 130\n 10 11 12\n'),
        'xdd-grid': ('xdd', b'title\n10 0.5 11 1 1 1\n 100 120 130\n'),
        'cpi-grid': ('cpi', b'SIETRONICS\n10\n11\n0.5\nCu\nSCANDATA\n100\n120\n130\n'),
        'tof-columns': ('tof', b'title\n1000 5 1\n2000 6 1\n3000 7 1\n'),
        'xy-huge-x': ('xy', b'10.0 100.0\n5.6e45 100.0\n12.0 100.0\n13.0 100.000\n'),
        'background-close-x': ('background', b'127.3791 1\n127.379 2\n'),
        'background-points': ('background', b'10 100\n20 90\n30 80\n'),
        'hkl': ('hkl', b'1 0 0 100\n0 1 0 50\n0 0 1 25\n'),
        'jana': ('jana', b'1 0 0 100 1 0 0 0 0\n0 1 0 50 2 0 0 0 0\n999\n'),
        'grouped': ('grouped', b'1 0 0\n0 1 0 100 5\n0 0 1 50\n'),
        'grouped-fractional-index': ('grouped', b'1 0 0\n.1 0 0 100 5\n'),
    }
    assert len(made['xy-huge-x'][1]) == 48 and len(made['background-close-x'][1]) == 21
    for name, (reader, data) in made.items():
        write('fuzz_Import', name, bytes([READERS[reader]]) + data)
    # Z-matrices: real files, a small one without the first atom's second field, and the
    # malformed files of the tests.
    for name in ['aminoquinoline', 'chloride', 'cimetidine-cis', 'famotidine', 'hydrochlorothiazide']:
        write('fuzz_ZMatrix', name + '.fhz', read(os.path.join(shared, 'zmatrix', name + '.fhz')))
    write('fuzz_ZMatrix', 'propane-numbered.fhz', b'title\n3\nC\nC 1 1.54\nC 2 1.54 1 109.5\n')
    for name in sorted(os.listdir(os.path.join(ROOT, 'tests', 'data', 'zmatrix'))):
        write('fuzz_ZMatrix', name, read(os.path.join(ROOT, 'tests', 'data', 'zmatrix', name)))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, '..', 'shared', 'data'))
