"""A small IDL preprocessor: #include "file", #define NAME, #ifdef / #ifndef / #else / #endif,
#pragma (ignored). Macros are flags only: nothing is substituted in the text.

The result is a list of (file, line number, text) lines with comments left in place; the lexer
strips them. A file is read at most once per run, so include guards and repeated includes both
work.
"""

import os

from .errors import IdlError


class Line:
    __slots__ = ("file", "number", "text")

    def __init__(self, file, number, text):
        self.file = file
        self.number = number
        self.text = text


class Preprocessor:
    def __init__(self, include_dirs=()):
        self.include_dirs = list(include_dirs)
        self.defined = set()
        self.seen_files = set()
        # Files in the order they were first read, main file last-opened first.
        self.files = []

    def _resolve(self, name, current_file, line, column):
        candidates = []
        if current_file:
            candidates.append(os.path.join(os.path.dirname(current_file), name))
        candidates.extend(os.path.join(d, name) for d in self.include_dirs)
        for c in candidates:
            if os.path.isfile(c):
                return os.path.realpath(c)
        raise IdlError('cannot find included file "%s"' % name, current_file, line, column)

    def run(self, path):
        real = os.path.realpath(path)
        if not os.path.isfile(real):
            raise IdlError("cannot open IDL file", path)
        out = []
        self._process(real, out)
        return out

    def _process(self, path, out):
        if path in self.seen_files:
            return
        self.seen_files.add(path)
        self.files.append(path)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError) as e:
            raise IdlError("cannot read file: %s" % e, path)
        # Each entry: (this branch active, some branch of this if already taken, parent active)
        stack = []
        active = True
        in_block_comment = False
        for number, raw in enumerate(text.splitlines(), start=1):
            stripped = raw.strip()
            directive = stripped.startswith("#") and not in_block_comment
            if not directive:
                if active:
                    out.append(Line(path, number, raw))
                else:
                    out.append(Line(path, number, ""))
                in_block_comment = _ends_in_block_comment(raw, in_block_comment)
                continue
            out.append(Line(path, number, ""))
            body = stripped[1:].strip()
            # Drop a trailing line comment from the directive.
            if "//" in body:
                body = body[: body.index("//")].strip()
            word, _, rest = body.partition(" ")
            rest = rest.strip()
            if word in ("ifdef", "ifndef"):
                if not rest or not rest.isidentifier():
                    raise IdlError("#%s needs a macro name" % word, path, number, 1)
                cond = (rest in self.defined) == (word == "ifdef")
                stack.append((active, cond))
                active = active and cond
            elif word == "else":
                if not stack:
                    raise IdlError("#else without #if", path, number, 1)
                parent, taken = stack[-1]
                stack[-1] = (parent, True)
                active = parent and not taken
            elif word == "endif":
                if not stack:
                    raise IdlError("#endif without #if", path, number, 1)
                active, _ = stack.pop()
            elif not active:
                continue
            elif word == "define":
                name = rest.split()[0] if rest else ""
                if not name.isidentifier():
                    raise IdlError("#define needs a macro name", path, number, 1)
                self.defined.add(name)
            elif word == "include":
                if len(rest) < 2 or rest[0] not in '"<' or rest[-1] != ('"' if rest[0] == '"' else ">"):
                    raise IdlError('#include needs a file name in quotes', path, number, 1)
                target = self._resolve(rest[1:-1], path, number, 1)
                self._process(target, out)
            elif word == "pragma":
                continue
            else:
                raise IdlError("unsupported preprocessor directive #%s" % word, path, number, 1)
        if stack:
            raise IdlError("#if without #endif", path)


def _ends_in_block_comment(line, inside):
    """Tells whether a block comment is still open at the end of the line."""
    i = 0
    in_string = False
    while i < len(line):
        two = line[i : i + 2]
        if inside:
            if two == "*/":
                inside = False
                i += 2
                continue
        elif in_string:
            if line[i] == "\\":
                i += 2
                continue
            if line[i] == '"':
                in_string = False
        else:
            if two == "//":
                return False
            if two == "/*":
                inside = True
                i += 2
                continue
            if line[i] == '"':
                in_string = True
        i += 1
    return inside
