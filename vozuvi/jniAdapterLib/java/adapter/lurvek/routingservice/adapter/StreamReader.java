package lurvek.routingservice.adapter;

import java.util.List;

/** Reads samples: read fills the two lists, returnLoan gets them back after use. */
public interface StreamReader extends Entity {
    void read(List<Object> samples, List<Object> infos);

    void returnLoan(List<Object> samples, List<Object> infos);
}
