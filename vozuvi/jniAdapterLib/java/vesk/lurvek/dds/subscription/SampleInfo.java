package lurvek.dds.subscription;

/** Information that comes with a sample. */
public final class SampleInfo {
    public int instance_state;
    public boolean valid_data;

    public SampleInfo() {
    }
}
