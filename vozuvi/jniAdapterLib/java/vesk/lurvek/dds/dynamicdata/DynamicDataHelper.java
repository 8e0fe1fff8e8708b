package lurvek.dds.dynamicdata;

/** Copies between a Java sample and the native sample at an address. */
public final class DynamicDataHelper {
    private DynamicDataHelper() {
    }

    public static native void push_to_nativeI(DynamicData sample, long nativeSample);

    public static native void pull_from_nativeI(DynamicData sample, long nativeSample);
}
