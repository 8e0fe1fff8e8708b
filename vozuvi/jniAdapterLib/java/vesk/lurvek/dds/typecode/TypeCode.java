package lurvek.dds.typecode;

/** A type of the middleware, around the address of its native type code (owned by the middleware). */
public final class TypeCode {
    private final long nativeTypeCode;

    TypeCode(long nativeTypeCode) {
        this.nativeTypeCode = nativeTypeCode;
    }

    /** Address of the native type code; it stays owned by the middleware. */
    public long get_native_typecode() {
        return nativeTypeCode;
    }
}
