/* A native Cyclone peer of many topics, one keyed type (Demo::Reading) on the topics "<prefix>0" ..
 * "<prefix><topics - 1>", a reliable keep-all writer or reader each: the peer of the many-topic
 * recording test and benchmark (scripts/record-topics-bench.sh) and of the topic scale benchmark
 * (scripts/topic-scale-bench.sh).
 *
 *   many_topics_peer pub <domain> <topic prefix> <topics> <rounds> [period ms] [match seconds]
 *   many_topics_peer idle <domain> <topic prefix> <topics> <seconds>
 *   many_topics_peer sub <domain> <topic prefix> <topics> <seconds>
 *   many_topics_peer forward <domain> <topic prefix> <topics> <seconds> <to domain>
 *   many_topics_peer forward-discovered <domain> <topic prefix> <topics> <seconds> <to domain>
 *
 * pub writes <rounds> rounds of one sample per topic, a round every <period ms> (default 1000),
 * serials 1, 2, ... per topic, the topic's number as the key. With <match seconds> greater than 0
 * it first waits up to that long until every writer has matched a reader ("matched <n> of
 * <topics>"). At the end it waits up to <match seconds> (60 when 0) for every reader to
 * acknowledge what it wrote ("acknowledged yes|no"), then prints "written <total> after match
 * <count>": <count> are the samples written while their writer had a reader, which a reliable
 * reader made before them receives.
 *
 * idle makes the writers and writes nothing for <seconds>: the topics are there, no data flows.
 *
 * sub, once every topic has had a sample, prints "all <n> topics flowing at <unix time> first
 * serial max <m>" (the arrival of the last topic's first sample, and the highest serial any topic
 * started with: samples a topic lost before it flowed) and ends; every second until then it prints
 * "flowing <k> of <n>". After <seconds> it gives up with "not flowing <k> of <n>" and status 1.
 *
 * forward reads each topic on <domain> and writes what it takes to the same topic on <to domain>,
 * from one thread, for <seconds>: its readers and writers are made at the start, before any peer
 * is discovered. It is the native reference of the topic scale benchmark: the least a routing
 * service of those topics has to do in the middleware itself.
 *
 * forward-discovered does the same, but makes a topic's reader and writer only once a publication
 * of the topic has been discovered on <domain>, as a routing service that learns its topics from
 * discovery must: the least such a service needs, with the route made the moment its topic is
 * known.
 *
 * Each ends early at SIGINT or SIGTERM. */
#include <signal.h>

#include "../example_usage.h"
#include "../routing/demo_common.h"
#include "demo_types.h"

static volatile sig_atomic_t stopping = 0;

static void stop(int sig)
{
    (void)sig;
    stopping = 1;
}

/* One reliable keep-all writer or reader on each topic. */
static dds_entity_t *endpoints(dds_entity_t participant, const char *prefix, int topics, int writer)
{
    dds_entity_t *list = calloc((size_t)topics, sizeof *list);
    if (list == NULL) {
        fputs("out of memory\n", stderr);
        exit(2);
    }
    char name[256];
    for (int i = 0; i < topics; ++i) {
        snprintf(name, sizeof name, "%s%d", prefix, i);
        list[i] = demo_endpoint(participant, &Demo_Reading_desc, name, writer);
    }
    return list;
}

static int matched(dds_entity_t writer)
{
    dds_publication_matched_status_t s;
    return dds_get_publication_matched_status(writer, &s) == 0 && s.current_count > 0;
}

/* Sleeps until `until`, in steps that notice a signal. */
static void pause_until(dds_time_t until)
{
    for (dds_time_t now = dds_time(); !stopping && now < until; now = dds_time()) {
        const dds_duration_t left = until - now;
        dds_sleepfor(left < DDS_MSECS(100) ? left : DDS_MSECS(100));
    }
}

static int publish(const dds_entity_t *writers, const char *prefix, int topics, int rounds, int period_ms,
                   int match_seconds)
{
    if (match_seconds > 0) {
        const dds_time_t deadline = dds_time() + DDS_SECS(match_seconds);
        int n = 0;
        for (int i = 0; i < topics && !stopping; ++i) {
            if (demo_wait_matched(writers[i], 1, 1, deadline)) ++n;
        }
        printf("matched %d of %d\n", n, topics);
        fflush(stdout);
    }

    long long written = 0, after_match = 0;
    Demo_Reading r = {0, (char *)"hall", 0, 20.0};
    dds_time_t next = dds_time();
    for (int round = 0; round < rounds && !stopping; ++round) {
        for (int i = 0; i < topics && !stopping; ++i) {
            r.sensor_id = i;
            r.serial = round + 1;
            r.value = (double)round;
            const int had_reader = matched(writers[i]);
            if (dds_write(writers[i], &r) < 0) {
                fprintf(stderr, "write on topic %s%d failed\n", prefix, i);
                return 1;
            }
            ++written;
            if (had_reader) ++after_match;
        }
        next += DDS_MSECS(period_ms);
        if (round + 1 < rounds) pause_until(next);
    }
    {
        const dds_time_t deadline = dds_time() + DDS_SECS(match_seconds > 0 ? match_seconds : 60);
        int acked = 1;
        for (int i = 0; i < topics && acked && !stopping; ++i) {
            const dds_duration_t left = deadline - dds_time();
            acked = dds_wait_for_acks(writers[i], left > 0 ? left : 0) == 0;
        }
        printf("acknowledged %s\n", acked && !stopping ? "yes" : "no");
    }
    printf("written %lld after match %lld\n", written, after_match);
    fflush(stdout);
    return 0;
}

/* A wait-set on the data of every reader, each attached with its topic's number. */
static dds_entity_t readers_waitset(dds_entity_t participant, const dds_entity_t *readers, int topics)
{
    dds_entity_t ws = dds_create_waitset(participant);
    for (int i = 0; i < topics; ++i) {
        dds_waitset_attach(ws, dds_create_readcondition(readers[i], DDS_ANY_STATE), (dds_attach_t)i);
    }
    return ws;
}

typedef void (*sample_fn)(void *arg, int topic, const dds_sample_info_t *info, const void *sample);

/* Waits up to 100 ms for readers with data and hands each sample they hold to `each` with its
 * topic's number. `triggered` has room for one entry per topic. */
static void take_triggered(dds_entity_t ws, const dds_entity_t *readers, int topics, dds_attach_t *triggered,
                           sample_fn each, void *arg)
{
    const dds_return_t n = dds_waitset_wait(ws, triggered, (size_t)topics, DDS_MSECS(100));
    for (int k = 0; k < n && k < topics; ++k) {
        const int i = (int)triggered[k];
        void *samples[64] = {NULL};
        dds_sample_info_t infos[64];
        int got;
        while ((got = dds_take(readers[i], samples, infos, 64, 64)) > 0) {
            for (int j = 0; j < got; ++j) {
                each(arg, i, &infos[j], samples[j]);
            }
            dds_return_loan(readers[i], samples, got);
        }
    }
}

struct flow {
    int topics, flowing, max_first;
    int *first_serial;
};

/* Notes a topic's first sample; prints the "all ... flowing" line with the last topic's. */
static void note_first(void *arg, int topic, const dds_sample_info_t *info, const void *sample)
{
    struct flow *f = arg;
    if (!info->valid_data || f->first_serial[topic] != 0) return;
    f->first_serial[topic] = ((const Demo_Reading *)sample)->serial;
    if (f->first_serial[topic] > f->max_first) f->max_first = f->first_serial[topic];
    if (++f->flowing == f->topics) {
        printf("all %d topics flowing at %.3f first serial max %d\n", f->topics, (double)dds_time() * 1e-9,
               f->max_first);
        fflush(stdout);
    }
}

static int subscribe(dds_entity_t participant, const dds_entity_t *readers, int topics, int seconds)
{
    dds_entity_t ws = readers_waitset(participant, readers, topics);
    struct flow f = {topics, 0, 0, calloc((size_t)topics, sizeof(int))};
    dds_attach_t *triggered = calloc((size_t)topics, sizeof *triggered);
    if (f.first_serial == NULL || triggered == NULL) {
        fputs("out of memory\n", stderr);
        return 2;
    }
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    dds_time_t tick = dds_time() + DDS_SECS(1);
    while (f.flowing < topics && !stopping && dds_time() < end) {
        take_triggered(ws, readers, topics, triggered, note_first, &f);
        if (dds_time() >= tick && f.flowing < topics) {
            printf("flowing %d of %d\n", f.flowing, topics);
            fflush(stdout);
            tick += DDS_SECS(1);
        }
    }
    const int ok = f.flowing == topics;
    if (!ok) {
        printf("not flowing %d of %d\n", f.flowing, topics);
    }
    free(triggered);
    free(f.first_serial);
    return ok ? 0 : 1;
}

struct relay {
    const dds_entity_t *writers;
    long long forwarded;
};

static void write_on(void *arg, int topic, const dds_sample_info_t *info, const void *sample)
{
    struct relay *r = arg;
    if (info->valid_data && dds_write(r->writers[topic], sample) == 0) ++r->forwarded;
}

/* Takes what each reader that has data holds and writes it with the writer of the same topic. */
static int forward(dds_entity_t participant, const dds_entity_t *readers, const dds_entity_t *writers, int topics,
                   int seconds)
{
    dds_entity_t ws = readers_waitset(participant, readers, topics);
    dds_attach_t *triggered = calloc((size_t)topics, sizeof *triggered);
    if (triggered == NULL) {
        fputs("out of memory\n", stderr);
        return 2;
    }
    struct relay r = {writers, 0};
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    while (!stopping && dds_time() < end) {
        take_triggered(ws, readers, topics, triggered, write_on, &r);
    }
    printf("forwarded %lld\n", r.forwarded);
    free(triggered);
    return 0;
}

struct discovered_relay {
    struct relay relay;
    dds_entity_t from, to, ws;
    dds_entity_t *readers, *writers; /* readers[topics] is the publication built-in reader */
    const char *prefix;
    int topics;
};

/* Makes the reader of a topic of the prefix and its writer on the other domain the first time a
 * publication of the topic is discovered. */
static void route_publication(struct discovered_relay *d, const dds_builtintopic_endpoint_t *pub)
{
    const size_t len = strlen(d->prefix);
    if (strncmp(pub->topic_name, d->prefix, len) != 0) return;
    char *end;
    const long i = strtol(pub->topic_name + len, &end, 10);
    if (end == pub->topic_name + len || *end != '\0' || i < 0 || i >= d->topics || d->readers[i] != 0) return;
    d->writers[i] = demo_endpoint(d->to, &Demo_Reading_desc, pub->topic_name, 1);
    d->readers[i] = demo_endpoint(d->from, &Demo_Reading_desc, pub->topic_name, 0);
    dds_waitset_attach(d->ws, dds_create_readcondition(d->readers[i], DDS_ANY_STATE), (dds_attach_t)i);
}

static void route_or_write(void *arg, int topic, const dds_sample_info_t *info, const void *sample)
{
    struct discovered_relay *d = arg;
    if (topic == d->topics) {
        if (info->valid_data && info->instance_state == DDS_ALIVE_INSTANCE_STATE) route_publication(d, sample);
    } else {
        write_on(&d->relay, topic, info, sample);
    }
}

/* Forwards as forward does, with each topic's reader and writer made when it is discovered. */
static int forward_discovered(dds_entity_t from, dds_entity_t to, const char *prefix, int topics, int seconds)
{
    struct discovered_relay d = {{NULL, 0}, from, to, dds_create_waitset(from),
                                 calloc((size_t)topics + 1, sizeof(dds_entity_t)),
                                 calloc((size_t)topics, sizeof(dds_entity_t)), prefix, topics};
    dds_attach_t *triggered = calloc((size_t)topics + 1, sizeof *triggered);
    if (d.readers == NULL || d.writers == NULL || triggered == NULL) {
        fputs("out of memory\n", stderr);
        return 2;
    }
    d.relay.writers = d.writers;
    d.readers[topics] = dds_create_reader(from, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL);
    dds_waitset_attach(d.ws, dds_create_readcondition(d.readers[topics], DDS_ANY_STATE), (dds_attach_t)topics);
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    while (!stopping && dds_time() < end) {
        take_triggered(d.ws, d.readers, topics + 1, triggered, route_or_write, &d);
    }
    printf("forwarded %lld\n", d.relay.forwarded);
    free(triggered);
    free(d.writers);
    free(d.readers);
    return 0;
}

/* True when every number from position `from` on is at least 0. */
static int none_negative(int argc, char **argv, int from)
{
    for (int i = from; i < argc; ++i) {
        if (atoi(argv[i]) < 0) return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: many_topics_peer pub <domain> <topic prefix> <topics> <rounds> [period ms] [match seconds]\n"
        "       many_topics_peer idle <domain> <topic prefix> <topics> <seconds>\n"
        "       many_topics_peer sub <domain> <topic prefix> <topics> <seconds>\n"
        "       many_topics_peer forward <domain> <topic prefix> <topics> <seconds> <to domain>\n"
        "       many_topics_peer forward-discovered <domain> <topic prefix> <topics> <seconds> <to domain>\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    const char *mode = argc > 1 ? argv[1] : "";
    const int pub = strcmp(mode, "pub") == 0, idle = strcmp(mode, "idle") == 0, sub = strcmp(mode, "sub") == 0,
              found = strcmp(mode, "forward-discovered") == 0, fwd = found || strcmp(mode, "forward") == 0;
    if (!(pub || idle || sub || fwd) || argc < (fwd ? 7 : 6) || argc > (pub ? 8 : fwd ? 7 : 6) ||
        !example_ints_at(argc, argv, 2, 4, 5, 6, 7, -1) || atoi(argv[4]) < 1 || !none_negative(argc, argv, 5)) {
        fputs(usage, stderr);
        return 2;
    }
    const char *prefix = argv[3];
    const int topics = atoi(argv[4]);
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    dds_entity_t participant = demo_participant(atoi(argv[2]));
    dds_entity_t *list = found ? NULL : endpoints(participant, prefix, topics, !sub && !fwd);
    dds_entity_t to = 0, *writers = NULL;
    if (fwd) {
        to = demo_participant(atoi(argv[6]));
        if (!found) writers = endpoints(to, prefix, topics, 1);
    }
    int status = 0;
    if (found) {
        status = forward_discovered(participant, to, prefix, topics, atoi(argv[5]));
    } else if (fwd) {
        status = forward(participant, list, writers, topics, atoi(argv[5]));
    } else if (pub) {
        status = publish(list, prefix, topics, atoi(argv[5]), argc > 6 ? atoi(argv[6]) : 1000,
                         argc > 7 ? atoi(argv[7]) : 0);
    } else if (idle) {
        pause_until(dds_time() + DDS_SECS(atoi(argv[5])));
    } else {
        status = subscribe(participant, list, topics, atoi(argv[5]));
    }
    if (to != 0) dds_delete(to);
    dds_delete(participant);
    free(writers);
    free(list);
    return status;
}
