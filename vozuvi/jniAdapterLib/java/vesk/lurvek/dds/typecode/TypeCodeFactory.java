package lurvek.dds.typecode;

/** Makes Java type codes around native ones. */
public final class TypeCodeFactory {
    private TypeCodeFactory() {
    }

    /** A Java type code around the native type code at the address; null for a zero address. */
    public static TypeCode create_tc_from_native(long nativeTypeCode) {
        return nativeTypeCode == 0 ? null : new TypeCode(nativeTypeCode);
    }
}
