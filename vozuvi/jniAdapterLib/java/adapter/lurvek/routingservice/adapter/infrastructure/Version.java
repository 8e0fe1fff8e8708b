package lurvek.routingservice.adapter.infrastructure;

/** Version of an adapter: major, minor, release and revision numbers. */
public final class Version {
    private final int major;
    private final int minor;
    private final int release;
    private final int revision;

    public Version(int major, int minor, int release, int revision) {
        this.major = major;
        this.minor = minor;
        this.release = release;
        this.revision = revision;
    }

    public int getMajorNumber() { return major; }

    public int getMinorNumber() { return minor; }

    public int getReleaseNumber() { return release; }

    public int getRevisionNumber() { return revision; }

    @Override
    public String toString() {
        return major + "." + minor + "." + release + "." + revision;
    }
}
