package lurvek.routingservice.adapter.internal;

import lurvek.routingservice.adapter.StreamReader;
import lurvek.routingservice.adapter.StreamReaderListener;

/** The routing service's listener: forwards a notification to the native reader it was made for. */
public final class StreamReaderListenerImpl implements StreamReaderListener {
    private final long nativeListener;

    public StreamReaderListenerImpl(long nativeListener) {
        this.nativeListener = nativeListener;
    }

    @Override
    public void onDataAvailable(StreamReader reader) {
        QEL_RoutingServiceStreamReaderListener_on_data_available(reader, nativeListener);
    }

    private native void QEL_RoutingServiceStreamReaderListener_on_data_available(StreamReader reader,
                                                                                long nativeListener);
}
