package lurvek.routingservice.adapter;

import java.util.Properties;
import lurvek.routingservice.adapter.infrastructure.Version;

/**
 * An adapter written in Java. The implementing class has a constructor taking
 * {@link java.util.Properties} (the plug-in's configured properties) or one without arguments.
 */
public interface Adapter {
    Connection createConnection(String applicationName, String groupName,
                                StreamReaderListener outputStreamDiscoveryListener,
                                StreamReaderListener inputStreamDiscoveryListener, Properties properties);

    void deleteConnection(Connection connection);

    Version getVersion();
}
