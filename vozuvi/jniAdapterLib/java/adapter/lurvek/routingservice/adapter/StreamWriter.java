package lurvek.routingservice.adapter;

import java.util.List;

/** Writes samples; returns the number written. */
public interface StreamWriter extends Entity {
    int write(List<Object> samples, List<Object> infos);
}
