package lurvek.routingservice.adapter;

/**
 * A connection that announces the streams it can read and write: the two readers deliver
 * {@link lurvek.routingservice.adapter.infrastructure.StreamInfo} objects.
 */
public interface DiscoveryConnection extends Connection {
    StreamReader getInputStreamDiscoveryReader();

    StreamReader getOutputStreamDiscoveryReader();
}
