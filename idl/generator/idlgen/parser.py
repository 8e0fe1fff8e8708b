"""Parser of the IDL subset into the model (model.py).

Accepted: modules (reopened freely), typedef, const (integer, floating-point, string, boolean,
character), enum with @value, struct with an optional base, valuetype with one base and public
state members, union with a discriminator of integer or enumeration type, strings and sequences
bounded or not, arrays on declarators, scoped names resolved outward through the enclosing
modules, and annotations. Annotations given meaning: @final @appendable @mutable
@extensibility(KIND), @key, @optional, @id(N), @hashid, @autoid(HASH|SEQUENTIAL) (on a module or
a type), @nested, @default_nested (on a module), @topic, @data_representation(XCDR|XCDR2|XML),
@value(N) on enumerators, @bit_bound(N) on enumerations. Other annotations are kept in the model
untouched, so a back end may use them.
"""

from . import model as m
from .errors import IdlError
from .lexer import tokenize
from .preprocessor import Preprocessor

_EXTENSIBILITY_ANNOTATIONS = {"final": m.FINAL, "appendable": m.APPENDABLE, "mutable": m.MUTABLE}
_REPRESENTATION_BITS = {"XCDR": m.XCDR1_BIT, "XCDR1": m.XCDR1_BIT, "XML": m.XML_BIT, "XCDR2": m.XCDR2_BIT}


class Symbol:
    """A bare identifier inside an annotation (HASH, XCDR2, TRUE ...)."""

    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return isinstance(other, Symbol) and other.name == self.name

    def __hash__(self):
        return hash(self.name)

    def __repr__(self):
        return "Symbol(%s)" % self.name


class _Scope:
    def __init__(self, names, annotations):
        self.names = names
        self.annotations = annotations


class Parser:
    def __init__(self, tokens, document):
        self.tokens = tokens
        self.pos = 0
        self.document = document
        self.symbols = {}  # scoped name -> declaration (modules map to the string "module")
        self.scopes = [_Scope([], [])]

    # ---- token helpers ---------------------------------------------------------------------

    def peek(self, offset=0):
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def next(self):
        t = self.tokens[self.pos]
        if t.kind != "eof":
            self.pos += 1
        return t

    def error(self, message, token=None):
        t = token or self.peek()
        return IdlError(message, t.file, t.line, t.column)

    def at(self, value, kind=None):
        t = self.peek()
        if kind and t.kind != kind:
            return False
        return t.value == value and t.kind in ("punct", "ident")

    def accept(self, value):
        if self.at(value):
            return self.next()
        return None

    def expect(self, value, what=None):
        t = self.peek()
        if t.value != value or t.kind not in ("punct", "ident"):
            shown = "end of input" if t.kind == "eof" else "'%s'" % (t.value,)
            raise self.error("expected '%s'%s, found %s" % (value, " " + what if what else "", shown), t)
        return self.next()

    def identifier(self, what="a name"):
        t = self.peek()
        if t.kind != "ident":
            shown = "end of input" if t.kind == "eof" else "'%s'" % (t.value,)
            raise self.error("expected %s, found %s" % (what, shown), t)
        return self.next()

    @staticmethod
    def loc(t):
        return m.Location(t.file, t.line, t.column)

    # ---- scopes and names ------------------------------------------------------------------

    @property
    def scope_names(self):
        return self.scopes[-1].names

    def declare(self, decl, token):
        key = decl.scoped_name
        if key in self.symbols:
            prev = self.symbols[key]
            where = ""
            if isinstance(prev, m.Declaration) and prev.loc:
                where = " (first declared at %s:%d)" % (prev.loc.file, prev.loc.line)
            raise self.error("'%s' is already declared%s" % (key, where), token)
        self.symbols[key] = decl
        self.document.declarations.append(decl)

    def resolve(self, parts, absolute, token):
        candidates = []
        if absolute:
            candidates.append(parts)
        else:
            names = self.scope_names
            for i in range(len(names), -1, -1):
                candidates.append(names[:i] + parts)
        for c in candidates:
            d = self.symbols.get("::".join(c))
            if d is not None:
                if d == "module":
                    raise self.error("'%s' is a module, not a type or constant" % "::".join(parts), token)
                return d
        raise self.error("unknown name '%s'" % "::".join(parts), token)

    def scoped_name(self):
        first = self.peek()
        absolute = bool(self.accept("::"))
        parts = [self.identifier().value]
        while self.at("::"):
            self.next()
            parts.append(self.identifier().value)
        return parts, absolute, first

    def module_annotation(self, name):
        """The innermost module annotation of that name, or None."""
        for s in reversed(self.scopes):
            for a in s.annotations:
                if a.name == name:
                    return a
        return None

    # ---- annotations -----------------------------------------------------------------------

    def annotations(self):
        result = []
        while self.at("@"):
            at = self.next()
            name = self.identifier("an annotation name").value
            args, kwargs = [], {}
            if self.accept("("):
                if not self.at(")"):
                    while True:
                        if self.peek().kind == "ident" and self.peek(1).value == "=" and self.peek(1).kind == "punct":
                            key = self.next().value
                            self.next()
                            kwargs[key] = self.annotation_value()
                        else:
                            args.append(self.annotation_value())
                        if not self.accept(","):
                            break
                self.expect(")", "to close the annotation")
            result.append(m.Annotation(name, args, kwargs, self.loc(at)))
        return result

    def annotation_value(self):
        values = [self.annotation_primary()]
        while self.accept("|"):
            values.append(self.annotation_primary())
        return values[0] if len(values) == 1 else ("|", values)

    def annotation_primary(self):
        t = self.peek()
        if t.kind == "ident" and t.value in ("TRUE", "FALSE"):
            self.next()
            return t.value == "TRUE"
        if t.kind == "ident":
            parts, absolute, tok = self.scoped_name()
            key = "::".join(parts)
            # A constant in scope gives its value; anything else is a symbol.
            try:
                d = self.resolve(parts, absolute, tok)
                if isinstance(d, m.Constant):
                    return d.value
            except IdlError:
                pass
            return Symbol(key)
        return self.const_expr()

    # ---- constant expressions ----------------------------------------------------------------

    def const_expr(self):
        return self._or()

    def _binary(self, sub, ops):
        left = sub()
        while self.peek().kind == "punct" and self.peek().value in ops:
            op_tok = self.next()
            right = sub()
            left = self._apply(op_tok, left, right)
        return left

    def _apply(self, tok, a, b):
        op = tok.value
        if op == "+" and isinstance(a, str) and isinstance(b, str):
            return a + b
        if not isinstance(a, (int, float)) or not isinstance(b, (int, float)) or isinstance(a, bool) or isinstance(b, bool):
            raise self.error("operator '%s' needs numbers" % op, tok)
        integer_only = op in ("|", "^", "&", "<<", ">>", "%")
        if integer_only and (not isinstance(a, int) or not isinstance(b, int)):
            raise self.error("operator '%s' needs integers" % op, tok)
        if op in ("/", "%") and b == 0:
            raise self.error("division by zero", tok)
        if op == "/" and isinstance(a, int) and isinstance(b, int):
            q = abs(a) // abs(b)
            return q if (a >= 0) == (b >= 0) else -q
        return {
            "|": lambda: a | b, "^": lambda: a ^ b, "&": lambda: a & b,
            "<<": lambda: a << b, ">>": lambda: a >> b,
            "+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b, "/": lambda: a / b,
            "%": lambda: a % b,
        }[op]()

    def _or(self):
        return self._binary(self._xor, ("|",))

    def _xor(self):
        return self._binary(self._and, ("^",))

    def _and(self):
        return self._binary(self._shift, ("&",))

    def _shift(self):
        return self._binary(self._add, ("<<", ">>"))

    def _add(self):
        return self._binary(self._mul, ("+", "-"))

    def _mul(self):
        return self._binary(self._unary, ("*", "/", "%"))

    def _unary(self):
        t = self.peek()
        if t.kind == "punct" and t.value in ("-", "+", "~"):
            self.next()
            v = self._unary()
            if not isinstance(v, (int, float)) or isinstance(v, bool) or (t.value == "~" and not isinstance(v, int)):
                raise self.error("operator '%s' needs a number" % t.value, t)
            return -v if t.value == "-" else (~v if t.value == "~" else v)
        return self._primary()

    def _primary(self):
        t = self.peek()
        if t.kind in ("int", "float", "string", "char"):
            self.next()
            if t.kind == "string":
                # Adjacent string literals join.
                value = t.value
                while self.peek().kind == "string":
                    value += self.next().value
                return value
            return t.value
        if t.kind == "ident" and t.value in ("TRUE", "FALSE"):
            self.next()
            return t.value == "TRUE"
        if t.kind == "ident" or self.at("::"):
            parts, absolute, tok = self.scoped_name()
            d = self.resolve(parts, absolute, tok)
            if isinstance(d, m.Constant):
                return d.value
            raise self.error("'%s' is not a constant" % "::".join(parts), tok)
        if self.accept("("):
            v = self.const_expr()
            self.expect(")")
            return v
        shown = "end of input" if t.kind == "eof" else "'%s'" % (t.value,)
        raise self.error("expected a constant expression, found %s" % shown, t)

    def positive_int(self, what):
        t = self.peek()
        v = self.const_expr()
        if not isinstance(v, int) or isinstance(v, bool) or v <= 0 or v > 0x7FFFFFFF:
            raise self.error("%s must be a positive integer" % what, t)
        return v

    # ---- types -----------------------------------------------------------------------------

    def type_spec(self):
        t = self.peek()
        if t.kind != "ident" and not self.at("::"):
            raise self.error("expected a type, found '%s'" % (t.value,), t)
        v = t.value
        if v == "unsigned":
            self.next()
            if self.accept("short"):
                return m.Primitive("unsigned short")
            self.expect("long", "after 'unsigned'")
            if self.accept("long"):
                return m.Primitive("unsigned long long")
            return m.Primitive("unsigned long")
        if v == "long":
            self.next()
            if self.accept("long"):
                return m.Primitive("long long")
            if self.at("double"):
                raise self.error("'long double' is not supported", t)
            return m.Primitive("long")
        if v in ("short", "octet", "char", "boolean", "float", "double", "int8", "uint8"):
            self.next()
            return m.Primitive(v)
        if v in ("int16", "int32", "int64", "uint16", "uint32", "uint64"):
            self.next()
            return m.Primitive({"int16": "short", "int32": "long", "int64": "long long",
                                "uint16": "unsigned short", "uint32": "unsigned long",
                                "uint64": "unsigned long long"}[v])
        if v in ("string", "wstring"):
            self.next()
            bound = m.UNBOUNDED
            if self.accept("<"):
                bound = self.positive_int("a string bound")
                self.expect(">", "to close the string bound")
            return m.String(bound, wide=(v == "wstring"))
        if v == "sequence":
            self.next()
            self.expect("<", "after 'sequence'")
            element = self.type_spec()
            bound = m.UNBOUNDED
            if self.accept(","):
                bound = self.positive_int("a sequence bound")
            self.expect(">", "to close the sequence")
            return m.Sequence(element, bound)
        if v in ("wchar", "any", "fixed", "map", "bitset", "bitmask", "Object", "ValueBase"):
            raise self.error("type '%s' is not supported" % v, t)
        parts, absolute, tok = self.scoped_name()
        d = self.resolve(parts, absolute, tok)
        if isinstance(d, m.Constant):
            raise self.error("'%s' is a constant, not a type" % "::".join(parts), tok)
        return m.Named(d)

    def declarator(self, base_type):
        name_tok = self.identifier("a declarator name")
        dims = []
        while self.accept("["):
            dims.append(self.positive_int("an array dimension"))
            self.expect("]", "to close the array dimension")
        t = m.Array(base_type, dims) if dims else base_type
        return name_tok, t

    # ---- definitions -----------------------------------------------------------------------

    def parse(self):
        while self.peek().kind != "eof":
            self.definition()
        return self.document

    def definition(self):
        anns = self.annotations()
        t = self.peek()
        if t.kind != "ident":
            raise self.error("expected a definition, found '%s'" % (t.value,), t)
        kw = t.value
        if kw == "module":
            self.module(anns)
        elif kw == "typedef":
            self.typedef(anns)
        elif kw == "const":
            self.constant(anns)
        elif kw == "enum":
            self.enum(anns)
        elif kw == "struct":
            self.struct(anns)
        elif kw == "union":
            self.union(anns)
        elif kw == "valuetype":
            self.valuetype(anns)
        else:
            raise self.error("unexpected '%s': expected module, typedef, const, enum, struct, union or valuetype" % kw, t)
        self.expect(";", "after the definition")

    def module(self, anns):
        self.next()
        name_tok = self.identifier("a module name")
        names = self.scope_names + [name_tok.value]
        key = "::".join(names)
        existing = self.symbols.get(key)
        if existing is not None and existing != "module":
            raise self.error("'%s' is already declared as a type or constant" % key, name_tok)
        self.symbols[key] = "module"
        for a in anns:
            if a.name not in ("autoid", "default_nested"):
                raise self.error("annotation @%s does not apply to a module" % a.name, name_tok)
        self.expect("{", "to open the module")
        self.scopes.append(_Scope(names, anns))
        while not self.at("}"):
            if self.peek().kind == "eof":
                raise self.error("module '%s' is not closed" % name_tok.value)
            self.definition()
        self.next()
        self.scopes.pop()

    def typedef(self, anns):
        self.next()
        base = self.type_spec()
        while True:
            name_tok, t = self.declarator(base)
            self.declare(m.Alias(name_tok.value, self.scope_names, self.loc(name_tok), anns, t), name_tok)
            if not self.accept(","):
                break

    def constant(self, anns):
        self.next()
        type_tok = self.peek()
        t = self.type_spec()
        name_tok = self.identifier("a constant name")
        self.expect("=", "in the constant definition")
        value_tok = self.peek()
        value = self.const_expr()
        target = t.resolved()
        ok = True
        if isinstance(target, m.String):
            ok = isinstance(value, str)
            if ok and target.bound is not None and len(value) > target.bound:
                raise self.error("string constant is longer than its bound", value_tok)
        elif isinstance(target, m.Primitive):
            if target.kind == "boolean":
                ok = isinstance(value, bool)
            elif target.kind in ("float", "double"):
                ok = isinstance(value, (int, float)) and not isinstance(value, bool)
                value = float(value) if ok else value
            elif target.kind == "char":
                ok = isinstance(value, str) and len(value) == 1
            else:
                ok = isinstance(value, int) and not isinstance(value, bool)
                if ok:
                    bits = target.size * 8
                    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if target.signed else (0, (1 << bits) - 1)
                    if not lo <= value <= hi:
                        raise self.error("constant %d is out of the range of %s" % (value, target.name), value_tok)
        else:
            raise self.error("constants of this type are not supported", type_tok)
        if not ok:
            raise self.error("the value does not match the constant's type", value_tok)
        self.declare(m.Constant(name_tok.value, self.scope_names, self.loc(name_tok), anns, t, value), name_tok)

    def extensibility(self, anns, tok, allowed):
        found = []
        for a in anns:
            if a.name in _EXTENSIBILITY_ANNOTATIONS:
                found.append(_EXTENSIBILITY_ANNOTATIONS[a.name])
            elif a.name == "extensibility":
                if len(a.args) != 1 or not isinstance(a.args[0], Symbol) or a.args[0].name.lower() not in _EXTENSIBILITY_ANNOTATIONS:
                    raise self.error("@extensibility takes FINAL, APPENDABLE or MUTABLE", tok)
                found.append(_EXTENSIBILITY_ANNOTATIONS[a.args[0].name.lower()])
        if len(set(found)) > 1:
            raise self.error("conflicting extensibility annotations", tok)
        kind = found[0] if found else m.FINAL
        if kind not in allowed:
            raise self.error("extensibility '%s' is not allowed here" % kind, tok)
        return kind

    def enum(self, anns):
        self.next()
        name_tok = self.identifier("an enumeration name")
        ext = self.extensibility(anns, name_tok, (m.FINAL, m.APPENDABLE))
        bit_bound = 32
        bb = next((a for a in anns if a.name == "bit_bound"), None)
        if bb is not None:
            if len(bb.args) != 1 or not isinstance(bb.args[0], int) or not 1 <= bb.args[0] <= 32:
                raise self.error("@bit_bound takes an integer from 1 to 32", name_tok)
            bit_bound = bb.args[0]
        self.expect("{", "to open the enumeration")
        enumerators = []
        next_value = 0
        seen_values = {}
        while True:
            e_anns = self.annotations()
            e_tok = self.identifier("an enumerator")
            value = next_value
            for a in e_anns:
                if a.name == "value":
                    if len(a.args) != 1 or not isinstance(a.args[0], int) or isinstance(a.args[0], bool):
                        raise self.error("@value takes an integer", e_tok)
                    value = a.args[0]
                else:
                    raise self.error("annotation @%s does not apply to an enumerator" % a.name, e_tok)
            if not -(1 << 31) <= value < (1 << 31):
                raise self.error("enumerator value out of range", e_tok)
            if value in seen_values:
                raise self.error("enumerators '%s' and '%s' have the same value %d" % (seen_values[value], e_tok.value, value), e_tok)
            seen_values[value] = e_tok.value
            enumerators.append(m.Enumerator(e_tok.value, value, self.loc(e_tok)))
            next_value = value + 1
            if not self.accept(","):
                break
            if self.at("}"):
                break
        self.expect("}", "to close the enumeration")
        decl = m.Enum(name_tok.value, self.scope_names, self.loc(name_tok), anns, enumerators, ext, bit_bound)
        self.declare(decl, name_tok)
        # Enumerators live in the enclosing scope.
        for e in enumerators:
            key = "::".join(self.scope_names + [e.name])
            if key in self.symbols:
                raise self.error("'%s' is already declared" % key, name_tok)
            self.symbols[key] = m.Constant(e.name, self.scope_names, e.loc, [], m.Named(decl), e.value)

    def aggregate_settings(self, decl, anns, tok):
        decl.extensibility = self.extensibility(anns, tok, (m.FINAL, m.APPENDABLE, m.MUTABLE))
        nested = None
        for a in anns:
            if a.name == "nested":
                nested = True if not a.args else a.args[0] is True
            elif a.name == "topic":
                nested = False
        if nested is None:
            dn = self.module_annotation("default_nested")
            nested = bool(dn) and (not dn.args or dn.args[0] is True)
        decl.nested = nested
        autoid = next((a for a in anns if a.name == "autoid"), None) or self.module_annotation("autoid")
        if autoid is not None:
            kind = autoid.args[0].name if autoid.args and isinstance(autoid.args[0], Symbol) else (
                m.AUTOID_HASH if not autoid.args else None)
            if kind not in (m.AUTOID_HASH, m.AUTOID_SEQUENTIAL):
                raise self.error("@autoid takes HASH or SEQUENTIAL", tok)
            decl.autoid = kind
        dr = next((a for a in anns if a.name == "data_representation"), None)
        if dr is not None:
            if len(dr.args) != 1:
                raise self.error("@data_representation takes one mask", tok)
            decl.data_representation_mask = self.representation_mask(dr.args[0], tok)

    def representation_mask(self, value, tok):
        items = value[1] if isinstance(value, tuple) else [value]
        mask = 0
        for it in items:
            if isinstance(it, Symbol) and it.name in _REPRESENTATION_BITS:
                mask |= _REPRESENTATION_BITS[it.name]
            elif isinstance(it, int) and not isinstance(it, bool) and 0 < it < 8:
                mask |= it
            else:
                raise self.error("@data_representation takes XCDR, XCDR2 and XML joined with '|'", tok)
        return mask

    def member_list(self, decl, members, first_id, close="}"):
        """Reads members up to the closing brace; returns the members with their ids."""
        next_id = first_id
        used = {}
        for existing in (decl.base.all_members() if getattr(decl, "base", None) else []):
            used[existing.id] = existing.name
        names = {x.name for x in (decl.base.all_members() if getattr(decl, "base", None) else [])}
        while not self.at(close):
            if self.peek().kind == "eof":
                raise self.error("'%s' is not closed" % decl.name)
            anns = self.annotations()
            if getattr(decl, "valuetype", False):
                if not (self.accept("public") or self.accept("private")):
                    raise self.error("a valuetype member starts with 'public' or 'private'")
                anns = anns + self.annotations()
            base_type = self.type_spec()
            while True:
                name_tok, t = self.declarator(base_type)
                member, next_id = self.make_member(decl, name_tok, t, anns, next_id, used, names)
                members.append(member)
                if not self.accept(","):
                    break
            self.expect(";", "after the member")
        return members

    def make_member(self, decl, name_tok, t, anns, next_id, used, names):
        name = name_tok.value
        if name in names:
            raise self.error("member '%s' is declared twice" % name, name_tok)
        names.add(name)
        key = optional = False
        explicit = None
        for a in anns:
            if a.name == "key":
                key = not a.args or a.args[0] is True
            elif a.name == "optional":
                optional = not a.args or a.args[0] is True
            elif a.name == "id":
                if len(a.args) != 1 or not isinstance(a.args[0], int) or not 0 <= a.args[0] <= 0x0FFFFFFF:
                    raise self.error("@id takes an integer from 0 to 0x0FFFFFFF", name_tok)
                explicit = a.args[0]
            elif a.name == "hashid":
                if a.args and not isinstance(a.args[0], str):
                    raise self.error("@hashid takes a string", name_tok)
                explicit = m.hashed_member_id(a.args[0] if a.args else name)
        if key and optional:
            raise self.error("member '%s' cannot be both @key and @optional" % name, name_tok)
        if key and isinstance(decl, m.Union):
            raise self.error("a union member cannot be a key", name_tok)
        if explicit is not None:
            member_id = explicit
        elif decl.autoid == m.AUTOID_HASH:
            member_id = m.hashed_member_id(name)
        else:
            member_id = next_id
        if member_id in used:
            raise self.error("members '%s' and '%s' have the same id 0x%08X" % (used[member_id], name, member_id), name_tok)
        used[member_id] = name
        return m.Member(name, t, self.loc(name_tok), anns, key, optional, member_id), member_id + 1

    def base_of(self, name_tok):
        if not self.accept(":"):
            return None
        parts, absolute, tok = self.scoped_name()
        base = self.resolve(parts, absolute, tok)
        if not isinstance(base, m.Struct):
            raise self.error("the base of '%s' must be a structure or valuetype" % name_tok.value, tok)
        return base

    def struct(self, anns):
        self.next()
        name_tok = self.identifier("a structure name")
        base = self.base_of(name_tok)
        decl = m.Struct(name_tok.value, self.scope_names, self.loc(name_tok), anns, base)
        self.aggregate_settings(decl, anns, name_tok)
        self._finish_struct(decl, base, name_tok)

    def valuetype(self, anns):
        self.next()
        name_tok = self.identifier("a valuetype name")
        base = self.base_of(name_tok)
        decl = m.Struct(name_tok.value, self.scope_names, self.loc(name_tok), anns, base, valuetype=True)
        self.aggregate_settings(decl, anns, name_tok)
        self._finish_struct(decl, base, name_tok)

    def _finish_struct(self, decl, base, name_tok):
        if base is not None:
            # A derived type has its base's extensibility.
            written = any(a.name in _EXTENSIBILITY_ANNOTATIONS or a.name == "extensibility" for a in decl.annotations)
            if written and decl.extensibility != base.extensibility:
                raise self.error("'%s' must have the extensibility of its base" % decl.name, name_tok)
            decl.extensibility = base.extensibility
        self.expect("{", "to open the structure")
        base_members = base.all_members() if base else []
        first_id = (max(x.id for x in base_members) + 1) if base_members else 0
        self.member_list(decl, decl.members, first_id)
        self.next()
        self.declare(decl, name_tok)

    def union(self, anns):
        self.next()
        name_tok = self.identifier("a union name")
        self.expect("switch", "after the union name")
        self.expect("(")
        self.annotations()
        d_tok = self.peek()
        disc = self.type_spec()
        target = disc.resolved()
        if isinstance(target, m.Named) and isinstance(target.decl, m.Enum):
            pass
        elif isinstance(target, m.Primitive) and target.kind not in ("float", "double"):
            pass
        else:
            raise self.error("a union discriminator must be an integer, character, boolean or enumeration", d_tok)
        self.expect(")")
        decl = m.Union(name_tok.value, self.scope_names, self.loc(name_tok), anns, disc, [])
        self.aggregate_settings(decl, anns, name_tok)
        self.expect("{", "to open the union")
        used, names, seen_labels = {}, set(), {}
        next_id = 1 if decl.autoid == m.AUTOID_SEQUENTIAL else 0
        has_default = False
        while not self.at("}"):
            labels, is_default = [], False
            while self.at("case") or self.at("default"):
                t = self.next()
                if t.value == "default":
                    if has_default:
                        raise self.error("a union has at most one default branch", t)
                    has_default = is_default = True
                else:
                    lt = self.peek()
                    value = self.const_expr()
                    if isinstance(value, bool):
                        value = int(value)
                    if not isinstance(value, int):
                        raise self.error("a case label must be an integer or an enumerator", lt)
                    if value in seen_labels:
                        raise self.error("label %d is used twice" % value, lt)
                    seen_labels[value] = True
                    labels.append(value)
                self.expect(":", "after the case label")
            if not labels and not is_default:
                raise self.error("expected 'case' or 'default'")
            m_anns = self.annotations()
            base_type = self.type_spec()
            member_tok, t = self.declarator(base_type)
            member, next_id = self.make_member(decl, member_tok, t, m_anns, next_id, used, names)
            decl.cases.append(m.UnionCase(labels, member, is_default))
            self.expect(";", "after the union branch")
        self.next()
        if not decl.cases:
            raise self.error("a union needs at least one branch", name_tok)
        self.declare(decl, name_tok)


def parse_file(path, include_dirs=()):
    """Reads an IDL file (with its includes) into an IdlDocument."""
    pre = Preprocessor(include_dirs)
    lines = pre.run(path)
    import os

    document = m.IdlDocument(os.path.realpath(path), pre.files)
    Parser(tokenize(lines), document).parse()
    return document


def parse_text(text, name="<text>", include_dirs=()):
    """Parses IDL given as text (tests use it); includes are looked up in include_dirs."""
    import os
    import tempfile

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, os.path.basename(name) if name != "<text>" else "input.idl")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        document = parse_file(path, include_dirs)
    return document
