package lurvek.routingservice.adapter;

/** A session of a connection: the context in which its stream readers and writers run. */
public interface Session extends Entity {
}
