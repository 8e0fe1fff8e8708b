package lurvek.dds.subscription;

/**
 * Copies between a Java sample info and the native sample info at an address. A zero address or
 * a null info throws IllegalArgumentException and nothing is written.
 */
public final class SampleInfoHelper {
    private SampleInfoHelper() {
    }

    public static native void push_to_nativeI(SampleInfo info, long nativeInfo);

    public static native void pull_from_nativeI(SampleInfo info, long nativeInfo);
}
