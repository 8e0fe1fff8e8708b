/* A native Cyclone DDS program that makes many applications appear at once and leave at once: the
 * burst of the discovery tests. It binds to loopback with the configuration given in the
 * environment variable VESK_DDS_CONFIG.
 *
 *   native_burst <domain> <prefix> <applications> <endpoints> <leave file> <timeout seconds>
 * Each application is a participant made in a thread of its own, all threads released together.
 * Application a makes <endpoints> writers of VeskTest::Plain, on topic <prefix>_<a> and on topics
 * <prefix>_x<a>_<i> (i from 1), and a reader on each of those topics. The program prints one line
 * per endpoint, "pub <32 hex>" or "sub <32 hex>" (its GUID), then "JOINED". Once the leave file
 * exists, every application deletes its participant, again all at once, and the program prints
 * "LEFT" (exit 0); "TIMEOUT" (exit 1) when the file did not come in time. */
#include <dds/dds.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "veskc_test.h"

#define MAX_APPLICATIONS 64
#define MAX_ENDPOINTS 32

struct application {
    int index;
    dds_entity_t participant;
    dds_guid_t writers[MAX_ENDPOINTS];
    dds_guid_t readers[MAX_ENDPOINTS];
    int made;
};

static dds_domainid_t g_domain;
static const char *g_prefix;
static int g_endpoints;
static pthread_barrier_t g_barrier;

static void *join(void *arg)
{
    struct application *app = arg;
    pthread_barrier_wait(&g_barrier);
    app->participant = dds_create_participant(g_domain, NULL, NULL);
    if (app->participant < 0) {
        return NULL;
    }
    for (int i = 0; i < g_endpoints; ++i) {
        char name[300];
        if (i == 0) {
            snprintf(name, sizeof(name), "%s_%d", g_prefix, app->index);
        } else {
            snprintf(name, sizeof(name), "%s_x%d_%d", g_prefix, app->index, i);
        }
        dds_entity_t topic = dds_create_topic(app->participant, &VeskTest_Plain_desc, name, NULL, NULL);
        dds_entity_t w = topic < 0 ? -1 : dds_create_writer(app->participant, topic, NULL, NULL);
        dds_entity_t r = topic < 0 ? -1 : dds_create_reader(app->participant, topic, NULL, NULL);
        if (w < 0 || r < 0 || dds_get_guid(w, &app->writers[app->made]) < 0 ||
            dds_get_guid(r, &app->readers[app->made]) < 0) {
            continue;
        }
        app->made++;
    }
    return NULL;
}

static void *leave(void *arg)
{
    struct application *app = arg;
    pthread_barrier_wait(&g_barrier);
    if (app->participant > 0) {
        dds_delete(app->participant);
    }
    return NULL;
}

static void run_all(struct application *apps, int n, void *(*fn)(void *))
{
    pthread_t threads[MAX_APPLICATIONS];
    pthread_barrier_init(&g_barrier, NULL, (unsigned)n);
    for (int a = 0; a < n; ++a) {
        pthread_create(&threads[a], NULL, fn, &apps[a]);
    }
    for (int a = 0; a < n; ++a) {
        pthread_join(threads[a], NULL);
    }
    pthread_barrier_destroy(&g_barrier);
}

static void print_guid(const char *kind, const dds_guid_t *g)
{
    printf("%s ", kind);
    for (int i = 0; i < 16; ++i) {
        printf("%02x", g->v[i]);
    }
    printf("\n");
}

int main(int argc, char **argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: native_burst <domain> <prefix> <applications> <endpoints> <leave file> <timeout seconds>\n");
        return 2;
    }
    g_domain = (dds_domainid_t)atoi(argv[1]);
    g_prefix = argv[2];
    const int n = atoi(argv[3]);
    g_endpoints = atoi(argv[4]);
    const char *leaveFile = argv[5];
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[6]));
    if (n < 1 || n > MAX_APPLICATIONS || g_endpoints < 1 || g_endpoints > MAX_ENDPOINTS) {
        fprintf(stderr, "at most %d applications of at most %d endpoints\n", MAX_APPLICATIONS, MAX_ENDPOINTS);
        return 2;
    }
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain(g_domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    static struct application apps[MAX_APPLICATIONS];
    for (int a = 0; a < n; ++a) {
        apps[a].index = a;
    }
    run_all(apps, n, join);
    for (int a = 0; a < n; ++a) {
        for (int i = 0; i < apps[a].made; ++i) {
            print_guid("pub", &apps[a].writers[i]);
            print_guid("sub", &apps[a].readers[i]);
        }
    }
    printf("JOINED\n");
    fflush(stdout);
    while (access(leaveFile, F_OK) != 0) {
        if (dds_time() >= deadline) {
            printf("TIMEOUT\n");
            fflush(stdout);
            return 1;
        }
        dds_sleepfor(DDS_MSECS(10));
    }
    run_all(apps, n, leave);
    printf("LEFT\n");
    fflush(stdout);
    return 0;
}
