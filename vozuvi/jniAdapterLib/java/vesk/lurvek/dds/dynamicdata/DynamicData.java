package lurvek.dds.dynamicdata;

import java.lang.ref.Cleaner;
import lurvek.dds.typecode.TypeCode;

/**
 * A sample of a type known at run time. It wraps a native sample of the middleware, made with the
 * type code it is constructed with and freed when the Java object becomes unreachable.
 *
 * Members are read and written by name: short, long (int), longlong (long), float, double,
 * boolean, octet (byte), char and string members, with the widening the middleware allows on
 * reads (get_long on a short member, get_double on a float member). A missing member, a wrong
 * kind or a refused value throws IllegalArgumentException. DynamicDataHelper copies whole samples
 * between a Java sample and a native one.
 */
public final class DynamicData {
    public static final DynamicDataProperty_t PROPERTY_DEFAULT = new DynamicDataProperty_t();

    private static final Cleaner CLEANER = Cleaner.create();

    private final TypeCode typeCode;
    /** Address of the native sample; read by the natives. */
    private final long nativeSample;

    public DynamicData(TypeCode typeCode, DynamicDataProperty_t property) {
        if (typeCode == null) {
            throw new IllegalArgumentException("null type code");
        }
        this.typeCode = typeCode;
        this.nativeSample = create(typeCode.get_native_typecode());
        CLEANER.register(this, new Release(nativeSample));
    }

    /** Frees the native sample; holds only the address so that the sample itself can be collected. */
    private static final class Release implements Runnable {
        private final long address;

        Release(long address) {
            this.address = address;
        }

        @Override
        public void run() {
            delete(address);
        }
    }

    public TypeCode get_type() {
        return typeCode;
    }

    public short get_short(String name) { return (short) getLong(nativeSample, name, KIND_SHORT); }

    public void set_short(String name, short value) { setLong(nativeSample, name, KIND_SHORT, value); }

    public int get_long(String name) { return (int) getLong(nativeSample, name, KIND_LONG); }

    public void set_long(String name, int value) { setLong(nativeSample, name, KIND_LONG, value); }

    public long get_longlong(String name) { return getLong(nativeSample, name, KIND_LONGLONG); }

    public void set_longlong(String name, long value) { setLong(nativeSample, name, KIND_LONGLONG, value); }

    public byte get_octet(String name) { return (byte) getLong(nativeSample, name, KIND_OCTET); }

    public void set_octet(String name, byte value) { setLong(nativeSample, name, KIND_OCTET, value & 0xFF); }

    public char get_char(String name) { return (char) getLong(nativeSample, name, KIND_CHAR); }

    public void set_char(String name, char value) { setLong(nativeSample, name, KIND_CHAR, value); }

    public boolean get_boolean(String name) { return getLong(nativeSample, name, KIND_BOOLEAN) != 0; }

    public void set_boolean(String name, boolean value) { setLong(nativeSample, name, KIND_BOOLEAN, value ? 1 : 0); }

    public float get_float(String name) { return (float) getDouble(nativeSample, name, false); }

    public void set_float(String name, float value) { setDouble(nativeSample, name, false, value); }

    public double get_double(String name) { return getDouble(nativeSample, name, true); }

    public void set_double(String name, double value) { setDouble(nativeSample, name, true, value); }

    public String get_string(String name) { return getString(nativeSample, name); }

    public void set_string(String name, String value) { setString(nativeSample, name, value); }

    /** Resets every member to its default value. */
    public void clear_all_members() { clearAll(nativeSample); }

    static final int KIND_SHORT = 1;
    static final int KIND_LONG = 2;
    static final int KIND_LONGLONG = 3;
    static final int KIND_OCTET = 4;
    static final int KIND_CHAR = 5;
    static final int KIND_BOOLEAN = 6;

    private static native long create(long nativeTypeCode);

    private static native void delete(long nativeSample);

    private static native long getLong(long nativeSample, String name, int kind);

    private static native void setLong(long nativeSample, String name, int kind, long value);

    private static native double getDouble(long nativeSample, String name, boolean isDouble);

    private static native void setDouble(long nativeSample, String name, boolean isDouble, double value);

    private static native String getString(long nativeSample, String name);

    private static native void setString(long nativeSample, String name, String value);

    private static native void clearAll(long nativeSample);
}
