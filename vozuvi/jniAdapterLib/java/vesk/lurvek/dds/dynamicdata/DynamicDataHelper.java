package lurvek.dds.dynamicdata;

/**
 * Copies a whole sample between a Java sample and the native sample at an address. The native
 * sample must be of the Java sample's type; a zero address, a null sample or another type throws
 * IllegalArgumentException and nothing is written.
 */
public final class DynamicDataHelper {
    private DynamicDataHelper() {
    }

    public static native void push_to_nativeI(DynamicData sample, long nativeSample);

    public static native void pull_from_nativeI(DynamicData sample, long nativeSample);
}
