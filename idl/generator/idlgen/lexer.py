"""Tokens of the IDL subset: identifiers, integer, floating-point, string and character literals,
punctuation (including '::'), with comments skipped. Each token keeps its file, line and column."""

from .errors import IdlError

PUNCTUATION = ("::", "<<", ">>", "{", "}", "(", ")", "<", ">", ";", ":", ",", "=", "[", "]", "@",
               "|", "&", "^", "-", "+", "*", "/", "%", "~")


class Token:
    __slots__ = ("kind", "value", "file", "line", "column")

    def __init__(self, kind, value, file, line, column):
        self.kind = kind  # "ident", "int", "float", "string", "char", "punct", "eof"
        self.value = value
        self.file = file
        self.line = line
        self.column = column

    def __repr__(self):
        return "Token(%s, %r)" % (self.kind, self.value)


_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "v": "\v",
            "b": "\b", "f": "\f", "a": "\a", "?": "?"}


def tokenize(lines):
    tokens = []
    in_comment = False
    for ln in lines:
        text = ln.text
        i = 0
        n = len(text)
        while i < n:
            if in_comment:
                end = text.find("*/", i)
                if end < 0:
                    i = n
                    break
                in_comment = False
                i = end + 2
                continue
            c = text[i]
            if c in " \t\r\f\v":
                i += 1
                continue
            if text.startswith("//", i):
                break
            if text.startswith("/*", i):
                in_comment = True
                i += 2
                continue
            col = i + 1
            if c.isalpha() or c == "_":
                j = i + 1
                while j < n and (text[j].isalnum() or text[j] == "_"):
                    j += 1
                tokens.append(Token("ident", text[i:j], ln.file, ln.number, col))
                i = j
                continue
            if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
                j = i
                if text.startswith(("0x", "0X"), i):
                    j = i + 2
                    while j < n and text[j] in "0123456789abcdefABCDEF":
                        j += 1
                    if j == i + 2:
                        raise IdlError("malformed hexadecimal literal", ln.file, ln.number, col)
                    tokens.append(Token("int", int(text[i:j], 16), ln.file, ln.number, col))
                else:
                    while j < n and (text[j].isdigit() or text[j] in ".eE" or
                                     (text[j] in "+-" and text[j - 1] in "eE")):
                        j += 1
                    lit = text[i:j]
                    try:
                        if any(ch in lit for ch in ".eE"):
                            tokens.append(Token("float", float(lit), ln.file, ln.number, col))
                        elif len(lit) > 1 and lit[0] == "0":
                            tokens.append(Token("int", int(lit, 8), ln.file, ln.number, col))
                        else:
                            tokens.append(Token("int", int(lit), ln.file, ln.number, col))
                    except ValueError:
                        raise IdlError("malformed number '%s'" % lit, ln.file, ln.number, col)
                if j < n and (text[j].isalpha() or text[j] == "_"):
                    raise IdlError("malformed number", ln.file, ln.number, col)
                i = j
                continue
            if c in "\"'":
                j = i + 1
                chars = []
                while True:
                    if j >= n:
                        raise IdlError("unterminated literal", ln.file, ln.number, col)
                    if text[j] == c:
                        break
                    if text[j] == "\\":
                        if j + 1 >= n:
                            raise IdlError("unterminated literal", ln.file, ln.number, col)
                        e = text[j + 1]
                        if e not in _ESCAPES:
                            raise IdlError("unsupported escape '\\%s'" % e, ln.file, ln.number, j + 1)
                        chars.append(_ESCAPES[e])
                        j += 2
                        continue
                    chars.append(text[j])
                    j += 1
                value = "".join(chars)
                if c == "'" and len(value) != 1:
                    raise IdlError("a character literal holds one character", ln.file, ln.number, col)
                tokens.append(Token("string" if c == '"' else "char", value, ln.file, ln.number, col))
                i = j + 1
                continue
            for p in PUNCTUATION:
                if text.startswith(p, i):
                    tokens.append(Token("punct", p, ln.file, ln.number, col))
                    i += len(p)
                    break
            else:
                raise IdlError("unexpected character '%s'" % c, ln.file, ln.number, col)
    if in_comment:
        last = lines[-1] if lines else None
        raise IdlError("unterminated comment", last.file if last else None, last.number if last else None)
    last = lines[-1] if lines else None
    tokens.append(Token("eof", None, last.file if last else None, last.number if last else 0, 1))
    return tokens
