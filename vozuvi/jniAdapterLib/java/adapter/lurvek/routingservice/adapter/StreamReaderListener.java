package lurvek.routingservice.adapter;

/** Told by a stream reader that data is available. */
public interface StreamReaderListener {
    void onDataAvailable(StreamReader reader);
}
