package lurvek.routingservice.adapter.infrastructure;

/** Description of a stream: its name, its type and whether it was disposed. */
public class StreamInfo {
    private final String streamName;
    private final TypeInfo typeInfo;
    private final boolean disposed;

    public StreamInfo(String streamName, TypeInfo typeInfo, boolean disposed) {
        this.streamName = streamName;
        this.typeInfo = typeInfo;
        this.disposed = disposed;
    }

    public String getStreamName() { return streamName; }

    public TypeInfo getTypeInfo() { return typeInfo; }

    public boolean isDisposed() { return disposed; }
}
