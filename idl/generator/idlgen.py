#!/usr/bin/env python3
"""IDL generator of the project: reads an IDL file and writes code for one mapping.

Usage: idlgen.py --backend c|cpp [-I dir]... -o outdir file.idl
       idlgen.py --list-outputs --backend c file.idl   (names of the files it would write)
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from idlgen import backend_c, backend_cpp  # noqa: E402
from idlgen.errors import IdlError  # noqa: E402
from idlgen.parser import parse_file  # noqa: E402

BACKENDS = {"c": backend_c, "cpp": backend_cpp}


def main(argv=None):
    ap = argparse.ArgumentParser(description="Generate type support from IDL.")
    ap.add_argument("idl", help="the IDL file")
    ap.add_argument("--backend", choices=sorted(BACKENDS), default="c")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[], help="include directory")
    ap.add_argument("-o", dest="out_dir", default=".", help="output directory")
    ap.add_argument("--option", dest="options", action="append", default=[],
                    help="back-end option (c: no-serialization, dds, no-type-information)")
    args = ap.parse_args(argv)
    try:
        document = parse_file(args.idl, args.include_dirs)
        BACKENDS[args.backend].generate(document, args.out_dir, args.options)
    except IdlError as e:
        print(str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
