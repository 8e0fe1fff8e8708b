package example;

import java.util.List;
import java.util.Properties;
import lurvek.dds.dynamicdata.DynamicData;
import lurvek.dds.subscription.SampleInfo;
import lurvek.dds.typecode.TypeCode;
import lurvek.routingservice.adapter.Adapter;
import lurvek.routingservice.adapter.Connection;
import lurvek.routingservice.adapter.Session;
import lurvek.routingservice.adapter.StreamReader;
import lurvek.routingservice.adapter.StreamReaderListener;
import lurvek.routingservice.adapter.StreamWriter;
import lurvek.routingservice.adapter.infrastructure.StreamInfo;
import lurvek.routingservice.adapter.infrastructure.Version;

/**
 * A small Java adapter for the routing service.
 *
 * Its stream readers produce one sample every "ticker.period_ms" milliseconds (default 500),
 * numbering the member "ticker.member" (default "serial") 1, 2, 3, ...; its stream writers print
 * that member of every sample with valid data they receive on standard output ("ticker: <stream>
 * <member>=<n>"); a dispose or unregister (a sample without valid data) prints nothing.
 */
public class TickerAdapter implements Adapter {
    private final Properties properties;

    public TickerAdapter(Properties properties) {
        this.properties = properties == null ? new Properties() : properties;
    }

    @Override
    public Connection createConnection(String applicationName, String groupName, StreamReaderListener outputListener,
                                       StreamReaderListener inputListener, Properties connectionProperties) {
        return new TickerConnection();
    }

    @Override
    public void deleteConnection(Connection connection) {
    }

    @Override
    public Version getVersion() {
        return new Version(1, 0, 0, 0);
    }

    private String member() {
        return properties.getProperty("ticker.member", "serial");
    }

    class TickerConnection implements Connection {
        @Override
        public void update(Properties p) {
        }

        @Override
        public Session createSession(Properties p) {
            return q -> { };
        }

        @Override
        public void deleteSession(Session session) {
        }

        @Override
        public StreamReader createStreamReader(Session session, StreamInfo info, Properties p,
                                               StreamReaderListener listener) {
            long period = Long.parseLong(properties.getProperty("ticker.period_ms", "500"));
            return new Ticker((TypeCode) info.getTypeInfo().getTypeRepresentation(), period, listener);
        }

        @Override
        public void deleteStreamReader(StreamReader reader) {
            ((Ticker) reader).stop();
        }

        @Override
        public StreamWriter createStreamWriter(Session session, StreamInfo info, Properties p) {
            String stream = info.getStreamName();
            return new StreamWriter() {
                @Override
                public void update(Properties q) {
                }

                @Override
                public int write(List<Object> samples, List<Object> infos) {
                    for (int i = 0; i < samples.size(); ++i) {
                        Object sample = samples.get(i);
                        // A dispose or unregister comes as a sample without valid data: its
                        // members are no reading, so it is not printed as one.
                        Object info = infos != null && i < infos.size() ? infos.get(i) : null;
                        boolean valid = !(info instanceof SampleInfo) || ((SampleInfo) info).valid_data;
                        if (sample != null && valid) {
                            System.out.println("ticker: " + stream + " " + member() + "="
                                    + ((DynamicData) sample).get_long(member()));
                        }
                    }
                    System.out.flush();
                    return samples.size();
                }
            };
        }

        @Override
        public void deleteStreamWriter(StreamWriter writer) {
        }

        @Override
        public String toString() {
            return "TickerAdapter connection";
        }
    }

    /** Tells its listener once per period; each read hands out the ticks since the last one. */
    class Ticker implements StreamReader {
        private final TypeCode typeCode;
        private final Thread thread;
        private int next = 1;
        private int pending;
        private volatile boolean running = true;

        Ticker(TypeCode typeCode, long period, StreamReaderListener listener) {
            this.typeCode = typeCode;
            thread = new Thread(() -> {
                while (running) {
                    try {
                        Thread.sleep(period);
                    } catch (InterruptedException e) {
                        return;
                    }
                    synchronized (this) {
                        ++pending;
                    }
                    listener.onDataAvailable(this);
                }
            }, "ticker");
            thread.setDaemon(true);
            thread.start();
        }

        void stop() {
            running = false;
            thread.interrupt();
        }

        @Override
        public void update(Properties p) {
        }

        @Override
        public synchronized void read(List<Object> samples, List<Object> infos) {
            for (; pending > 0; --pending) {
                DynamicData sample = new DynamicData(typeCode, DynamicData.PROPERTY_DEFAULT);
                sample.set_long(member(), next++);
                samples.add(sample);
                SampleInfo info = new SampleInfo();
                info.valid_data = true;
                infos.add(info);
            }
        }

        @Override
        public void returnLoan(List<Object> samples, List<Object> infos) {
        }
    }
}
