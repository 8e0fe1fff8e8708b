package lurvek.dds.subscription;

/**
 * Information that comes with a sample. The public fields mirror the most used members of the
 * native record; SampleInfoHelper keeps a copy of the whole native record as well, so that a
 * native info copied to Java and back keeps every member.
 */
public final class SampleInfo {
    public int sample_state;
    public int view_state;
    public int instance_state;
    public boolean valid_data;
    public int source_timestamp_sec;
    public int source_timestamp_nanosec;
    public int reception_timestamp_sec;
    public int reception_timestamp_nanosec;

    /** The native record last copied in (null until then); written by the natives. */
    private byte[] nativeRecord;

    public SampleInfo() {
    }
}
