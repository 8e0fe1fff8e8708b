/* A native Cyclone DDS program built from idl/veskc_test.idl, the other side of the platform's
 * interoperability tests and benchmarks. It binds to loopback with the configuration given in
 * the environment variable VESK_DDS_CONFIG (the tests pass the platform's default); with
 * VESK_NATIVE_REPRESENTATION=XCDR2 its readers and writers use XCDR2 only.
 *
 *   native_peer sub <domain> <keyed topic> <plain topic> <timeout s> [stop file]
 *       prints "READY" once its readers exist, "MATCHED" once each of them has matched a writer
 *       (its readers are volatile: a writer should write only after that line), then
 *       "KEYED id text value", "PLAIN text value", "DISPOSED id" and "NOWRITERS id" lines;
 *       stops after "END" (a plain sample with text "END") or the timeout. With a stop file it
 *       goes on taking keyed samples after "END" until the file exists, then takes once more:
 *       the two topics have writers of their own, so a keyed sample may arrive after "END"
 *       (the test creates the file once the keyed writer's samples are acknowledged).
 *   native_peer pub <domain> <keyed topic> <plain topic> <count> <timeout s> [go file]
 *       waits for a reader on each topic (VESK_NATIVE_MIN_READERS readers if set), writes count
 *       keyed samples (id 1..count, value id*10), disposes id 1, unregisters id 2, writes count
 *       plain samples and a last "END" one.
 *       With a go file it prints "MATCHED" once its writers matched, and writes only once the
 *       file exists (it then removes it): a volatile reader that has not yet matched the writer
 *       on its own side misses what comes before, so the reading test creates the file when it
 *       has matched.
 *   native_peer dyn <domain> <topic> <count> <timeout s>
 *       knows no IDL: resolves the topic's type from discovery with dds_create_topic_descriptor,
 *       prints "READY" once its reader matched the writer, then reads count samples and prints
 *       "SAMPLE <hex bytes>" for each.
 *   native_peer echo <domain> <ping topic> <pong topic> <timeout s>
 *       writes back every Plain sample it reads, from its reader's listener (latency benchmark).
 *   native_peer sink <domain> <topic> <count> <timeout s> [go file]
 *       counts Plain samples until count arrived, prints "RECEIVED n ns" (n samples, ns from the
 *       first to the last); with VESK_NATIVE_STAMPS set, first "AT ns" (the clock when taken)
 *       for each sample. With a go file, samples of value -1 are probes: not counted, the first
 *       one creates the file.
 *   native_peer src <domain> <topic> <count> <size> <timeout s> [go file]
 *       once a reader matched, writes count Plain samples (values 0..count-1) whose text makes
 *       them about size bytes. With a go file it first writes a probe every 10 ms until the file
 *       exists (the sink got one, through whatever routes lie between), then removes it.
 *       With VESK_NATIVE_BEST_EFFORT=1 its writer is best-effort; with VESK_NATIVE_NO_PROBES=1
 *       it prints "MATCHED" and waits for the go file without writing probes.
 *   native_peer ping <domain> <ping topic> <pong topic> <count> <size> <timeout s>
 *       round trips through an echo peer, the next ping written from the listener that took the
 *       answer; 100 round trips warm up, count are measured; prints "RTT median_ns p99_ns min_ns
 *       mean_ns".
 *   native_peer hold <domain> <topic> <timeout s>
 *       creates one Keyed writer on the topic, prints "READY <process id> <writer GUID in hex>",
 *       and writes nothing until the timeout (a discovered endpoint for the discovery tests).
 *   native_peer churn <domain> <topic> <count> <gap ms> <timeout s> <go file> [keep]
 *       creates one Plain writer on "<topic>Anchor", kept, and prints "READY <its GUID in hex>";
 *       once the go file exists (the test has seen the anchor discovered), makes count Keyed
 *       writers of the topic one after the other, gap ms apart, each deleted as soon as it is
 *       made, printing "WRITER <GUID in hex>" for each, then "DONE"; deletes its participant 2 s
 *       later (short-lived writers for the discovery tests). With keep 1 the writers stay until
 *       the participant is deleted (a burst of writers for the discovery benchmark). */
#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsrt/sync.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "veskc_test.h"

static dds_entity_t participant(int domain)
{
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL) {
        dds_entity_t d = dds_create_domain((dds_domainid_t)domain, cfg);
        if (d < 0) {
            fprintf(stderr, "create domain: %s\n", dds_strretcode(d));
            exit(2);
        }
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(p));
        exit(2);
    }
    return p;
}

static dds_qos_t *reliable(void)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    /* VESK_NATIVE_REPRESENTATION=XCDR2: readers and writers use only XCDR2. */
    const char *rep = getenv("VESK_NATIVE_REPRESENTATION");
    if (rep != NULL && strcmp(rep, "XCDR2") == 0) {
        const dds_data_representation_id_t xcdr2 = DDS_DATA_REPRESENTATION_XCDR2;
        dds_qset_data_representation(q, 1, &xcdr2);
    }
    return q;
}

/* Waits for VESK_NATIVE_MIN_READERS matched readers (1 without it): a test that records or routes
 * the traffic of this peer beside a subscriber of its own waits for both. */
static int wait_matched(dds_entity_t wr, dds_time_t deadline)
{
    const char *env = getenv("VESK_NATIVE_MIN_READERS");
    const uint32_t wanted = env != NULL && atoi(env) > 0 ? (uint32_t)atoi(env) : 1;
    dds_publication_matched_status_t st;
    while (dds_time() < deadline) {
        dds_get_publication_matched_status(wr, &st);
        if (st.current_count >= wanted) return 1;
        dds_sleepfor(DDS_MSECS(10));
    }
    return 0;
}

static int file_exists(const char *path);

static int run_sub(int domain, const char *kt, const char *pt, int timeout, const char *stop_file)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    dds_entity_t tk = dds_create_topic(p, &VeskTest_Keyed_desc, kt, NULL, NULL);
    dds_entity_t tp = dds_create_topic(p, &VeskTest_Plain_desc, pt, NULL, NULL);
    dds_entity_t rk = dds_create_reader(p, tk, q, NULL);
    dds_entity_t rp = dds_create_reader(p, tp, q, NULL);
    dds_delete_qos(q);
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int done = 0, matched = 0, last = 0;
    while (dds_time() < deadline) {
        /* The pass after the stop file appeared takes what arrived before it, then the loop ends. */
        if (done && stop_file != NULL && file_exists(stop_file)) last = 1;
        if (!matched) {
            dds_subscription_matched_status_t sk, sp;
            if (dds_get_subscription_matched_status(rk, &sk) == 0 && dds_get_subscription_matched_status(rp, &sp) == 0 &&
                sk.current_count > 0 && sp.current_count > 0) {
                matched = 1;
                printf("MATCHED\n");
                fflush(stdout);
            }
        }
        void *buf[16] = {0};
        dds_sample_info_t si[16];
        int n = dds_take(rk, buf, si, 16, 16);
        for (int i = 0; i < n; i++) {
            VeskTest_Keyed *s = buf[i];
            if (si[i].valid_data) {
                printf("KEYED %d %s %d\n", s->id, s->text, s->value);
            }
            /* The state shows on the instance's last sample, with or without data. */
            if (si[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED) {
                printf("DISPOSED %d\n", s->id);
            } else if (si[i].instance_state == DDS_IST_NOT_ALIVE_NO_WRITERS) {
                printf("NOWRITERS %d\n", s->id);
            }
        }
        if (n > 0) dds_return_loan(rk, buf, n);
        memset(buf, 0, sizeof buf);
        n = dds_take(rp, buf, si, 16, 16);
        for (int i = 0; i < n; i++) {
            VeskTest_Plain *s = buf[i];
            if (!si[i].valid_data) continue;
            if (strcmp(s->text, "END") == 0) {
                done = 1;
            } else {
                printf("PLAIN %s %d\n", s->text, s->value);
            }
        }
        if (n > 0) dds_return_loan(rp, buf, n);
        fflush(stdout);
        if (done && (stop_file == NULL || last)) break;
        if (n <= 0) dds_sleepfor(DDS_MSECS(5));
    }
    printf(done ? "END\n" : "TIMEOUT\n");
    fflush(stdout);
    dds_delete(p);
    return done ? 0 : 1;
}

static int file_exists(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == NULL) return 0;
    fclose(f);
    return 1;
}

static int run_pub(int domain, const char *kt, const char *pt, int count, int timeout, const char *go_file)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    dds_qset_writer_data_lifecycle(q, false);
    dds_entity_t tk = dds_create_topic(p, &VeskTest_Keyed_desc, kt, NULL, NULL);
    dds_entity_t tp = dds_create_topic(p, &VeskTest_Plain_desc, pt, NULL, NULL);
    dds_entity_t wk = dds_create_writer(p, tk, q, NULL);
    dds_entity_t wp = dds_create_writer(p, tp, q, NULL);
    dds_delete_qos(q);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    if (!wait_matched(wk, deadline) || !wait_matched(wp, deadline)) {
        printf("NOMATCH\n");
        dds_delete(p);
        return 1;
    }
    if (go_file != NULL) {
        printf("MATCHED\n");
        fflush(stdout);
        while (!file_exists(go_file) && dds_time() < deadline) dds_sleepfor(DDS_MSECS(10));
        if (!file_exists(go_file)) {
            printf("NOGO\n");
            dds_delete(p);
            return 1;
        }
        remove(go_file);
    } else {
        dds_sleepfor(DDS_MSECS(100));
    }
    char text[32];
    for (int i = 1; i <= count; i++) {
        snprintf(text, sizeof text, "native%d", i);
        VeskTest_Keyed s = {i, text, i * 10};
        dds_write(wk, &s);
    }
    VeskTest_Keyed k1 = {1, "", 0};
    dds_dispose(wk, &k1);
    VeskTest_Keyed k2 = {2, "", 0};
    dds_unregister_instance(wk, &k2);
    for (int i = 1; i <= count; i++) {
        snprintf(text, sizeof text, "plain%d", i);
        VeskTest_Plain s = {text, i};
        dds_write(wp, &s);
    }
    /* The end marker travels on the other topic: the keyed samples must be in first. */
    dds_wait_for_acks(wk, DDS_SECS(30));
    VeskTest_Plain end = {"END", 0};
    dds_write(wp, &end);
    dds_wait_for_acks(wp, DDS_SECS(30));
    printf("DONE\n");
    fflush(stdout);
    dds_sleepfor(DDS_MSECS(200));
    dds_delete(p);
    return 0;
}

static int run_dyn(int domain, const char *topic, int count, int timeout)
{
    dds_entity_t p = participant(domain);
    dds_entity_t br = dds_create_reader(p, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_topic_descriptor_t *desc = NULL;
    char *type_name = NULL;
    while (desc == NULL && dds_time() < deadline) {
        void *buf[8] = {0};
        dds_sample_info_t si[8];
        int n = dds_take(br, buf, si, 8, 8);
        for (int i = 0; i < n && desc == NULL; i++) {
            dds_builtintopic_endpoint_t *ep = buf[i];
            if (!si[i].valid_data || strcmp(ep->topic_name, topic) != 0) continue;
            const dds_typeinfo_t *ti = NULL;
            if (dds_builtintopic_get_endpoint_type_info(ep, &ti) < 0 || ti == NULL) {
                printf("NOTYPEINFO\n");
                continue;
            }
            dds_return_t rc = dds_create_topic_descriptor(DDS_FIND_SCOPE_GLOBAL, p, ti, DDS_SECS(5), &desc);
            if (rc < 0) {
                printf("RESOLVE FAILED %s\n", dds_strretcode(rc));
                desc = NULL;
            } else {
                type_name = strdup(ep->type_name);
            }
        }
        if (n > 0) dds_return_loan(br, buf, n);
        if (desc == NULL) dds_sleepfor(DDS_MSECS(20));
    }
    if (desc == NULL) {
        printf("NOTYPE\n");
        dds_delete(p);
        return 1;
    }
    printf("RESOLVED %s keys=%u\n", type_name, desc->m_nkeys);
    fflush(stdout);
    dds_qos_t *q = reliable();
    dds_entity_t t = dds_create_topic(p, desc, topic, NULL, NULL);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    /* The reader is volatile: the test writes once it has matched the writer on this side. */
    dds_subscription_matched_status_t st = {0};
    while (dds_get_subscription_matched_status(r, &st) == 0 && st.current_count == 0 && dds_time() < deadline)
        dds_sleepfor(DDS_MSECS(5));
    printf("READY\n");
    fflush(stdout);
    int got = 0;
    while (got < count && dds_time() < deadline) {
        struct ddsi_serdata *sd[8];
        dds_sample_info_t si[8];
        int n = dds_takecdr(r, sd, 8, si, 0);
        for (int i = 0; i < n; i++) {
            if (si[i].valid_data) {
                uint32_t sz = ddsi_serdata_size(sd[i]);
                unsigned char *b = malloc(sz);
                ddsi_serdata_to_ser(sd[i], 0, sz, b);
                printf("SAMPLE ");
                for (uint32_t j = 0; j < sz; j++) printf("%02x", b[j]);
                printf("\n");
                free(b);
                got++;
            }
            ddsi_serdata_unref(sd[i]);
        }
        fflush(stdout);
        if (n <= 0) dds_sleepfor(DDS_MSECS(5));
    }
    printf(got >= count ? "END\n" : "TIMEOUT\n");
    fflush(stdout);
    dds_delete(p);
    dds_delete_topic_descriptor(desc);
    free(type_name);
    return got >= count ? 0 : 1;
}

/* Round trips answer from the reader's data-available listener, on the thread that received the
 * sample, as ddsperf ping/pong do: no hand-off to another thread on either side. */
struct echo_state {
    dds_entity_t writer;
    volatile int stop;
};

static void echo_on_data(dds_entity_t reader, void *arg)
{
    struct echo_state *st = arg;
    struct ddsi_serdata *sd[16];
    dds_sample_info_t si[16];
    int n;
    while ((n = dds_takecdr(reader, sd, 16, si, 0)) > 0) {
        for (int i = 0; i < n; i++) {
            if (!si[i].valid_data) {
                ddsi_serdata_unref(sd[i]);
                continue;
            }
            /* a 4-byte text "END" marks the end */
            if (ddsi_serdata_size(sd[i]) == 16) {
                unsigned char b[16];
                ddsi_serdata_to_ser(sd[i], 0, 16, b);
                if (memcmp(b + 8, "END", 4) == 0) st->stop = 1;
            }
            dds_forwardcdr(st->writer, sd[i]);
        }
    }
}

static int run_echo(int domain, const char *ping, const char *pong, int timeout)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_LAST, 16);
    dds_entity_t t1 = dds_create_topic(p, &VeskTest_Plain_desc, ping, NULL, NULL);
    dds_entity_t t2 = dds_create_topic(p, &VeskTest_Plain_desc, pong, NULL, NULL);
    struct echo_state st = {0, 0};
    st.writer = dds_create_writer(p, t2, q, NULL);
    dds_listener_t *l = dds_create_listener(&st);
    dds_lset_data_available(l, echo_on_data);
    dds_entity_t r = dds_create_reader(p, t1, q, l);
    dds_delete_listener(l);
    dds_delete_qos(q);
    (void)r;
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    while (!st.stop && dds_time() < deadline) dds_sleepfor(DDS_MSECS(10));
    dds_sleepfor(DDS_MSECS(100));
    dds_delete(p);
    return 0;
}

/* The value member of a serialized Plain sample (after the text), 0 when it cannot be read. */
static int32_t probe_value(struct ddsi_serdata *sd)
{
    unsigned char h[8], b[4];
    const uint32_t sz = ddsi_serdata_size(sd);
    if (sz < 12) return 0;
    ddsi_serdata_to_ser(sd, 0, 8, h);
    const int big_endian = (h[1] & 1) == 0;
    uint32_t len;
    memcpy(&len, h + 4, 4);
    if (big_endian) len = __builtin_bswap32(len);
    if (len > sz) return 0;
    const uint32_t at = (8 + len + 3) & ~3u;
    if (at + 4 > sz) return 0;
    ddsi_serdata_to_ser(sd, at, 4, b);
    uint32_t v;
    memcpy(&v, b, 4);
    return (int32_t)(big_endian ? __builtin_bswap32(v) : v);
}

static int touch(const char *path)
{
    FILE *f = fopen(path, "w");
    if (f == NULL) return 0;
    fclose(f);
    return 1;
}

static int run_sink(int domain, const char *topic, int count, int timeout, const char *go_file)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    dds_entity_t t = dds_create_topic(p, &VeskTest_Plain_desc, topic, NULL, NULL);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    dds_entity_t ws = dds_create_waitset(p);
    dds_entity_t rc = dds_create_readcondition(r, DDS_ANY_STATE);
    dds_waitset_attach(ws, rc, 0);
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int got = 0, go_written = 0;
    dds_time_t first = 0;
    dds_time_t *stamps = getenv("VESK_NATIVE_STAMPS") != NULL && count > 0 ? calloc((size_t)count, sizeof *stamps) : NULL;
    while (got < count && dds_time() < deadline) {
        dds_waitset_wait(ws, NULL, 0, DDS_MSECS(100));
        struct ddsi_serdata *sd[256];
        dds_sample_info_t si[256];
        int n = dds_takecdr(r, sd, 256, si, 0);
        const dds_time_t now = dds_time();
        for (int i = 0; i < n; i++) {
            if (si[i].valid_data && go_file != NULL && probe_value(sd[i]) < 0) {
                /* a probe of the source: the path is open, the counted samples may come */
                if (!go_written) go_written = touch(go_file);
            } else if (si[i].valid_data) {
                if (got == 0) first = now;
                if (stamps != NULL && got < count) stamps[got] = now;
                got++;
            }
            ddsi_serdata_unref(sd[i]);
        }
    }
    for (int i = 0; stamps != NULL && i < got && i < count; i++) printf("AT %lld\n", (long long)stamps[i]);
    free(stamps);
    printf("RECEIVED %d %lld\n", got, (long long)(dds_time() - first));
    fflush(stdout);
    dds_delete(p);
    return got >= count ? 0 : 1;
}

static char *text_of_size(int size)
{
    int n = size > 12 ? size - 12 : 1; /* header, length, value and the NUL */
    char *t = malloc((size_t)n + 1);
    memset(t, 'x', (size_t)n);
    t[n] = 0;
    return t;
}

static int run_src(int domain, const char *topic, int count, int size, int timeout, const char *go_file)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    /* VESK_NATIVE_BEST_EFFORT=1: the writer is best-effort (nothing written comes again). */
    const char *best_effort = getenv("VESK_NATIVE_BEST_EFFORT");
    if (best_effort != NULL && strcmp(best_effort, "1") == 0) dds_qset_reliability(q, DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_entity_t t = dds_create_topic(p, &VeskTest_Plain_desc, topic, NULL, NULL);
    dds_entity_t w = dds_create_writer(p, t, q, NULL);
    dds_delete_qos(q);
    if (!wait_matched(w, dds_time() + DDS_SECS(timeout))) {
        printf("NOMATCH\n");
        return 1;
    }
    VeskTest_Plain s = {text_of_size(size), 0};
    if (go_file != NULL) {
        /* Probes (value -1) every 10 ms until the sink saw one: every reader on the way then
         * knows its writer, and nothing written from now on is lost to a late match. */
        const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
        s.value = -1;
        /* VESK_NATIVE_NO_PROBES=1: no probes; "MATCHED", then the file alone (the reader is
         * direct, and the test creates the file once its reader has matched too). */
        const char *no_probes = getenv("VESK_NATIVE_NO_PROBES");
        const int probe = no_probes == NULL || strcmp(no_probes, "1") != 0;
        if (!probe) {
            printf("MATCHED\n");
            fflush(stdout);
        }
        while (!file_exists(go_file) && dds_time() < deadline) {
            if (probe) dds_write(w, &s);
            dds_sleepfor(DDS_MSECS(10));
        }
        if (!file_exists(go_file)) {
            printf("NOGO\n");
            free(s.text);
            dds_delete(p);
            return 1;
        }
        remove(go_file);
    } else {
        dds_sleepfor(DDS_MSECS(200));
    }
    for (int i = 0; i < count; i++) {
        s.value = i;
        if (dds_write(w, &s) < 0) {
            printf("WRITE FAILED\n");
            break;
        }
    }
    dds_wait_for_acks(w, DDS_SECS(timeout));
    printf("DONE\n");
    fflush(stdout);
    free(s.text);
    dds_delete(p);
    return 0;
}

static int cmp_ll(const void *a, const void *b)
{
    const long long x = *(const long long *)a, y = *(const long long *)b;
    return x < y ? -1 : x > y;
}

/* The pinger: the listener takes the answer, notes its round trip and writes the next ping. The main
 * thread writes the first one and writes the awaited ping again when nothing came back for a second
 * (a volatile echo reader that had not yet matched this writer on its own side lost it). */
struct ping_state {
    dds_entity_t writer;
    ddsrt_mutex_t lock;
    VeskTest_Plain sample;
    int next;      /* the value awaited */
    int total;     /* pings to send, the first 100 warm up */
    int done;      /* round trips noted */
    long long *rtt;
    dds_time_t sent;
};

static void ping_on_data(dds_entity_t reader, void *arg)
{
    struct ping_state *st = arg;
    void *buf[4] = {0};
    dds_sample_info_t si[4];
    int n;
    ddsrt_mutex_lock(&st->lock);
    while ((n = dds_take(reader, buf, si, 4, 4)) > 0) {
        int got = 0;
        for (int k = 0; k < n; k++) {
            if (si[k].valid_data && ((VeskTest_Plain *)buf[k])->value == st->next) got = 1;
        }
        dds_return_loan(reader, buf, n);
        memset(buf, 0, sizeof buf);
        if (!got || st->next >= st->total) continue;
        const dds_time_t now = dds_time();
        if (st->next >= 100) st->rtt[st->done++] = (long long)(now - st->sent);
        if (++st->next < st->total) {
            st->sample.value = st->next;
            st->sent = dds_time();
            dds_write(st->writer, &st->sample);
        }
    }
    ddsrt_mutex_unlock(&st->lock);
}

static int run_ping(int domain, const char *ping, const char *pong, int count, int size, int timeout)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_LAST, 16);
    dds_entity_t t1 = dds_create_topic(p, &VeskTest_Plain_desc, ping, NULL, NULL);
    dds_entity_t t2 = dds_create_topic(p, &VeskTest_Plain_desc, pong, NULL, NULL);
    struct ping_state st;
    memset(&st, 0, sizeof st);
    ddsrt_mutex_init(&st.lock);
    st.writer = dds_create_writer(p, t1, q, NULL);
    st.total = count + 100;
    st.next = st.total; /* nothing awaited before the first ping */
    st.rtt = calloc((size_t)count + 1, sizeof *st.rtt);
    st.sample.text = text_of_size(size);
    dds_listener_t *l = dds_create_listener(&st);
    dds_lset_data_available(l, ping_on_data);
    dds_entity_t r = dds_create_reader(p, t2, q, l);
    dds_delete_listener(l);
    dds_delete_qos(q);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    if (!wait_matched(st.writer, deadline)) {
        printf("NOMATCH\n");
        return 1;
    }
    /* The echo's writer must match our reader too. */
    dds_subscription_matched_status_t sm;
    do {
        dds_get_subscription_matched_status(r, &sm);
        dds_sleepfor(DDS_MSECS(10));
    } while (sm.current_count == 0 && dds_time() < deadline);
    dds_sleepfor(DDS_MSECS(200));
    ddsrt_mutex_lock(&st.lock);
    st.next = 0;
    st.sample.value = 0;
    st.sent = dds_time();
    dds_write(st.writer, &st.sample);
    ddsrt_mutex_unlock(&st.lock);
    int seen = 0;
    dds_time_t progress = dds_time();
    for (;;) {
        dds_sleepfor(DDS_MSECS(10));
        ddsrt_mutex_lock(&st.lock);
        const int next = st.next;
        const dds_time_t now = dds_time();
        if (next >= st.total || now > deadline) {
            ddsrt_mutex_unlock(&st.lock);
            break;
        }
        if (next != seen) {
            seen = next;
            progress = now;
        } else if (now - progress > DDS_SECS(1)) {
            dds_write(st.writer, &st.sample);
            progress = now;
        }
        ddsrt_mutex_unlock(&st.lock);
    }
    VeskTest_Plain end = {"END", 0};
    dds_write(st.writer, &end);
    ddsrt_mutex_lock(&st.lock);
    const int done = st.done;
    ddsrt_mutex_unlock(&st.lock);
    long long sum = 0;
    for (int i = 0; i < done; i++) sum += st.rtt[i];
    qsort(st.rtt, (size_t)done, sizeof *st.rtt, cmp_ll);
    printf("RTT %lld %lld %lld %lld\n", done ? st.rtt[done / 2] : 0LL, done ? st.rtt[(done * 99) / 100] : 0LL,
           done ? st.rtt[0] : 0LL, done ? sum / done : 0LL);
    fflush(stdout);
    dds_sleepfor(DDS_MSECS(100));
    dds_delete(p); /* stops the listener before its state goes */
    ddsrt_mutex_destroy(&st.lock);
    free(st.rtt);
    free(st.sample.text);
    return done > 0 ? 0 : 1;
}

static int run_hold(int domain, const char *topic, int timeout)
{
    dds_entity_t p = participant(domain);
    dds_entity_t t = dds_create_topic(p, &VeskTest_Keyed_desc, topic, NULL, NULL);
    dds_entity_t w = t < 0 ? t : dds_create_writer(p, t, NULL, NULL);
    dds_guid_t g;
    if (w < 0 || dds_get_guid(w, &g) < 0) {
        fprintf(stderr, "hold: cannot create the writer\n");
        return 1;
    }
    printf("READY %d ", (int)getpid());
    for (size_t i = 0; i < sizeof g.v; i++) printf("%02x", g.v[i]);
    printf("\n");
    fflush(stdout);
    dds_sleepfor(DDS_SECS(timeout));
    dds_delete(p);
    return 0;
}

static void print_guid(const char *what, dds_entity_t e)
{
    dds_guid_t g;
    memset(&g, 0, sizeof g);
    dds_get_guid(e, &g);
    printf("%s ", what);
    for (size_t i = 0; i < sizeof g.v; i++) printf("%02x", g.v[i]);
    printf("\n");
    fflush(stdout);
}

static int run_churn(int domain, const char *topic, int count, int gap_ms, int timeout, const char *go_file, int keep)
{
    dds_entity_t p = participant(domain);
    char anchor_name[512];
    snprintf(anchor_name, sizeof anchor_name, "%sAnchor", topic);
    /* Another type than the churned writers': theirs is not known from the anchor. */
    dds_entity_t ta = dds_create_topic(p, &VeskTest_Plain_desc, anchor_name, NULL, NULL);
    dds_entity_t t = dds_create_topic(p, &VeskTest_Keyed_desc, topic, NULL, NULL);
    dds_entity_t anchor = ta < 0 || t < 0 ? -1 : dds_create_writer(p, ta, NULL, NULL);
    if (anchor < 0) {
        fprintf(stderr, "churn: cannot create the anchor writer\n");
        return 1;
    }
    print_guid("READY", anchor);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    while (!file_exists(go_file) && dds_time() < deadline) dds_sleepfor(DDS_MSECS(10));
    if (!file_exists(go_file)) {
        fprintf(stderr, "churn: no go file\n");
        dds_delete(p);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        dds_entity_t w = dds_create_writer(p, t, NULL, NULL);
        if (w < 0) {
            fprintf(stderr, "churn: create writer: %s\n", dds_strretcode(w));
            dds_delete(p);
            return 1;
        }
        print_guid("WRITER", w);
        if (!keep) dds_delete(w);
        if (gap_ms > 0) dds_sleepfor(DDS_MSECS(gap_ms));
    }
    printf("DONE\n");
    fflush(stdout);
    dds_sleepfor(DDS_SECS(2));
    dds_delete(p);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 8 && strcmp(argv[1], "churn") == 0)
        return run_churn(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argv[7],
                         argc >= 9 && atoi(argv[8]) != 0);
    if (argc >= 5 && strcmp(argv[1], "hold") == 0) return run_hold(atoi(argv[2]), argv[3], atoi(argv[4]));
    if (argc >= 7 && strcmp(argv[1], "src") == 0)
        return run_src(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argc >= 8 ? argv[7] : NULL);
    if (argc >= 8 && strcmp(argv[1], "ping") == 0)
        return run_ping(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
    if (argc >= 6 && strcmp(argv[1], "sub") == 0)
        return run_sub(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]), argc >= 7 ? argv[6] : NULL);
    if (argc >= 7 && strcmp(argv[1], "pub") == 0)
        return run_pub(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), argc >= 8 ? argv[7] : NULL);
    if (argc >= 6 && strcmp(argv[1], "dyn") == 0) return run_dyn(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]));
    if (argc >= 6 && strcmp(argv[1], "echo") == 0) return run_echo(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]));
    if (argc >= 6 && strcmp(argv[1], "sink") == 0)
        return run_sink(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), argc >= 7 ? argv[6] : NULL);
    fprintf(stderr, "usage: see the comment at the top of native_peer.c\n");
    return 2;
}
