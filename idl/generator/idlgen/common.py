"""What every back end shares: the kind of a member type, the generated files that a file's
includes stand for, and writing the output."""

import os

from . import model as m


def type_kind(t):
    """Kind of a member type after resolving aliases: prim, string, seq, array, enum or aggregate."""
    r = t.resolved()
    if isinstance(r, m.Primitive):
        return "prim"
    if isinstance(r, m.String):
        return "string"
    if isinstance(r, m.Sequence):
        return "seq"
    if isinstance(r, m.Array):
        return "array"
    if isinstance(r, m.Named):
        return "enum" if isinstance(r.decl, m.Enum) else "aggregate"
    raise AssertionError(r)


def included_bases(document):
    """Base names of the files that the main file includes (directly or not), in reading order."""
    out = []
    for f in document.included_files():
        b = os.path.splitext(os.path.basename(f))[0]
        if b not in out:
            out.append(b)
    return out


def write_files(files, out_dir):
    """Writes {name: text} into out_dir; returns the names, sorted."""
    os.makedirs(out_dir, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        # Leave unchanged files alone so that the build does not recompile them.
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return sorted(files)
