package lurvek.routingservice.adapter;

import java.util.Properties;

/** Every object of an adapter that the routing service can update at run time. */
public interface Entity {
    /** New properties of the entity; null when the configuration gives none. */
    void update(Properties properties);
}
