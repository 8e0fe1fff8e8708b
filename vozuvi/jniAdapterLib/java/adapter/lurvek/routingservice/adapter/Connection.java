package lurvek.routingservice.adapter;

import java.util.Properties;
import lurvek.routingservice.adapter.infrastructure.StreamInfo;

/** A connection of an adapter: it makes the sessions, stream readers and stream writers. */
public interface Connection extends Entity {
    Session createSession(Properties properties);

    void deleteSession(Session session);

    StreamReader createStreamReader(Session session, StreamInfo streamInfo, Properties properties,
                                    StreamReaderListener listener);

    void deleteStreamReader(StreamReader reader);

    StreamWriter createStreamWriter(Session session, StreamInfo streamInfo, Properties properties);

    void deleteStreamWriter(StreamWriter writer);

    /** The text the routing service shows for the connection, read once at creation. */
    @Override
    String toString();
}
