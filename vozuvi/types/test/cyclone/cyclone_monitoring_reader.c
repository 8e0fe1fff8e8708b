/* A native Cyclone DDS program built by idlc from the routing monitoring IDL (value types written
 * as structures with a base, and those without members of their own as typedefs of their base,
 * as the platform describes them): a reader of QEL::RoutingService::Monitoring::Config registered
 * under the shared name "QEL::Service::Monitoring::Config". Its topic carries idlc's XTypes type
 * information, so Cyclone matches it with a writer only when it accepts the writer's type
 * information and finds it assignable. (Reading the samples is another matter: Cyclone 0.10
 * lays out structures that inherit from appendable ones its own way, which idlc warns about.)
 * Binds as the platform does when VESK_DDS_CONFIG holds its configuration.
 *
 *   vozuvitypes_cyclone_monitoring_reader <domain> <topic> <timeout s>
 *       prints "READY"; when a writer matches, "TYPE same" (its complete type identifier is this
 *       program's), "TYPE other" or "TYPE none" (no type information) and exits 0; exits 1 at the
 *       timeout. */
#include <dds/dds.h>
#include <dds/ddsi/ddsi_xqos.h>
#include <dds/ddsi/ddsi_typelib.h>
#include <stdio.h>
#include <stdlib.h>

#include "RoutingServiceMonitoring.h"

static void print_writer_type(dds_entity_t reader, const dds_typeinfo_t *own)
{
    dds_instance_handle_t h;
    if (dds_get_matched_publications(reader, &h, 1) < 1) return;
    dds_builtintopic_endpoint_t *ep = dds_get_matched_publication_data(reader, h);
    if (ep == NULL) return;
    const dds_typeinfo_t *info = NULL;
    if (dds_builtintopic_get_endpoint_type_info(ep, &info) == 0 && info != NULL) {
        const int same = ddsi_typeid_compare(ddsi_typeinfo_complete_typeid(info), ddsi_typeinfo_complete_typeid(own)) == 0;
        printf("TYPE %s\n", same ? "same" : "other");
    } else {
        printf("TYPE none\n");
    }
    dds_builtintopic_free_endpoint(ep);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <domain> <topic> <timeout s>\n", argv[0]);
        return 2;
    }
    const int domain = atoi(argv[1]), timeout = atoi(argv[3]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "cannot create the domain\n");
        return 2;
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 2;
    dds_topic_descriptor_t desc = QEL_RoutingService_Monitoring_Config_desc;
    desc.m_typename = "QEL::Service::Monitoring::Config";
    dds_entity_t t = dds_create_topic(p, &desc, argv[2], NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    dds_typeinfo_t *own = NULL;
    if (t < 0 || r < 0 || dds_get_typeinfo(t, &own) != 0) return 2;
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int told = 0;
    while (!told && dds_time() < deadline) {
        dds_subscription_matched_status_t st;
        if (dds_get_subscription_matched_status(r, &st) == 0 && st.current_count > 0) {
            print_writer_type(r, own);
            told = 1;
        } else {
            dds_sleepfor(DDS_MSECS(10));
        }
    }
    fflush(stdout);
    dds_free_typeinfo(own);
    dds_delete(p);
    return told ? 0 : 1;
}
