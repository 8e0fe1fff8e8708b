"""The model that the parser builds and every back end reads.

An IdlDocument holds the declarations of all files read (the main file and what it includes),
each declaration knowing the file it came from. Back ends generate code for the declarations of
the main file and refer to the others by name.

Types of members and aliases are TypeRef objects: Primitive, String, Sequence, Array (dimensions
around an element) or Named (a declared alias, enumeration, structure or union).
"""

import hashlib
import struct as _struct

# Extensibility kinds.
FINAL = "final"
APPENDABLE = "appendable"
MUTABLE = "mutable"

# Data-representation bits (XTypes numbering).
XCDR1_BIT = 1
XML_BIT = 2
XCDR2_BIT = 4
DEFAULT_DATA_REPRESENTATION_MASK = XCDR1_BIT | XCDR2_BIT

# Member-id assignment.
AUTOID_SEQUENTIAL = "SEQUENTIAL"
AUTOID_HASH = "HASH"


def hashed_member_id(name):
    """XTypes hashed member id: the first four bytes of the MD5 digest of the name, read as a
    little-endian 32-bit number, masked with 0x0FFFFFFF."""
    digest = hashlib.md5(name.encode("utf-8")).digest()
    return _struct.unpack("<I", digest[:4])[0] & 0x0FFFFFFF


# Primitive types: IDL spelling -> (size in bytes, signed, kind word).
PRIMITIVES = {
    "boolean": (1, False, "boolean"),
    "char": (1, True, "char"),
    "octet": (1, False, "octet"),
    "int8": (1, True, "int8"),
    "uint8": (1, False, "uint8"),
    "short": (2, True, "short"),
    "unsigned short": (2, False, "ushort"),
    "long": (4, True, "long"),
    "unsigned long": (4, False, "ulong"),
    "long long": (8, True, "longlong"),
    "unsigned long long": (8, False, "ulonglong"),
    "float": (4, True, "float"),
    "double": (8, True, "double"),
}

UNBOUNDED = None


class Location:
    __slots__ = ("file", "line", "column")

    def __init__(self, file, line, column):
        self.file = file
        self.line = line
        self.column = column


class Annotation:
    """An annotation as written: name and its parameters (positional values, or name=value)."""

    def __init__(self, name, args=None, kwargs=None, loc=None):
        self.name = name
        self.args = list(args or [])
        self.kwargs = dict(kwargs or {})
        self.loc = loc

    def __repr__(self):
        return "@%s(%r, %r)" % (self.name, self.args, self.kwargs)


# ---- type references -------------------------------------------------------------------------

class TypeRef:
    def resolved(self):
        """The type after following aliases (for Named aliases), else itself."""
        return self


class Primitive(TypeRef):
    def __init__(self, name):
        self.name = name
        self.size, self.signed, self.kind = PRIMITIVES[name]

    def __repr__(self):
        return "Primitive(%s)" % self.name


class String(TypeRef):
    def __init__(self, bound=UNBOUNDED, wide=False):
        self.bound = bound
        self.wide = wide

    def __repr__(self):
        return "String(%s)" % self.bound


class Sequence(TypeRef):
    def __init__(self, element, bound=UNBOUNDED):
        self.element = element
        self.bound = bound

    def __repr__(self):
        return "Sequence(%r, %s)" % (self.element, self.bound)


class Array(TypeRef):
    def __init__(self, element, dimensions):
        self.element = element
        self.dimensions = list(dimensions)

    @property
    def count(self):
        n = 1
        for d in self.dimensions:
            n *= d
        return n

    def __repr__(self):
        return "Array(%r, %s)" % (self.element, self.dimensions)


class Named(TypeRef):
    def __init__(self, decl):
        self.decl = decl

    def resolved(self):
        d = self.decl
        if isinstance(d, Alias):
            return d.type.resolved()
        return self

    def __repr__(self):
        return "Named(%s)" % self.decl.scoped_name


# ---- declarations ----------------------------------------------------------------------------

class Declaration:
    def __init__(self, name, scope, loc, annotations):
        self.name = name
        self.scope = list(scope)  # enclosing module names, outermost first
        self.loc = loc
        self.annotations = list(annotations)

    @property
    def file(self):
        return self.loc.file if self.loc else None

    @property
    def scoped_name(self):
        return "::".join(self.scope + [self.name])

    @property
    def c_name(self):
        return "_".join(self.scope + [self.name])

    def annotation(self, name):
        for a in self.annotations:
            if a.name == name:
                return a
        return None


class Constant(Declaration):
    def __init__(self, name, scope, loc, annotations, type, value):
        super().__init__(name, scope, loc, annotations)
        self.type = type
        self.value = value


class Alias(Declaration):
    def __init__(self, name, scope, loc, annotations, type):
        super().__init__(name, scope, loc, annotations)
        self.type = type


class Enumerator:
    def __init__(self, name, value, loc):
        self.name = name
        self.value = value
        self.loc = loc


class Enum(Declaration):
    def __init__(self, name, scope, loc, annotations, enumerators, extensibility, bit_bound=32):
        super().__init__(name, scope, loc, annotations)
        self.enumerators = enumerators
        self.extensibility = extensibility
        self.bit_bound = bit_bound

    @property
    def default(self):
        """An enumeration's default is its first enumerator."""
        return self.enumerators[0]


class Member:
    def __init__(self, name, type, loc, annotations, key=False, optional=False, member_id=None):
        self.name = name
        self.type = type
        self.loc = loc
        self.annotations = list(annotations)
        self.key = key
        self.optional = optional
        self.id = member_id


class Aggregate(Declaration):
    """Common part of structures, value types and unions."""

    def __init__(self, name, scope, loc, annotations):
        super().__init__(name, scope, loc, annotations)
        self.extensibility = FINAL
        self.nested = False
        self.data_representation_mask = DEFAULT_DATA_REPRESENTATION_MASK
        self.autoid = AUTOID_SEQUENTIAL


class Struct(Aggregate):
    def __init__(self, name, scope, loc, annotations, base=None, members=None, valuetype=False):
        super().__init__(name, scope, loc, annotations)
        self.base = base  # Struct or None
        self.members = list(members or [])  # own members only
        self.valuetype = valuetype

    def all_members(self):
        """Members in wire order: the base's first."""
        own = list(self.members)
        return (self.base.all_members() if self.base else []) + own

    @property
    def keyed(self):
        return any(m.key for m in self.all_members())

    @property
    def key_members(self):
        return [m for m in self.all_members() if m.key]

    @property
    def has_optional(self):
        return any(m.optional for m in self.all_members())


class UnionCase:
    def __init__(self, labels, member, is_default=False):
        self.labels = labels  # list of integer label values
        self.member = member
        self.is_default = is_default


class Union(Aggregate):
    def __init__(self, name, scope, loc, annotations, discriminator, cases):
        super().__init__(name, scope, loc, annotations)
        self.discriminator = discriminator
        self.cases = cases

    @property
    def members(self):
        return [c.member for c in self.cases]

    def all_members(self):
        return self.members

    keyed = False
    key_members = []

    @property
    def has_optional(self):
        return any(m.optional for m in self.members)


class IdlDocument:
    """Everything read in one run."""

    def __init__(self, main_file, files):
        self.main_file = main_file
        self.files = files  # every file read, in the order first read
        self.declarations = []  # all declarations in order of appearance

    def in_file(self, path):
        return [d for d in self.declarations if d.file == path]

    def main_declarations(self):
        return self.in_file(self.main_file)

    def included_files(self):
        """Files that declarations of the main file depend on directly or indirectly (all files
        read, minus the main one), in reading order."""
        return [f for f in self.files if f != self.main_file]

    def lookup(self, scoped_name):
        for d in self.declarations:
            if d.scoped_name == scoped_name:
                return d
        return None
