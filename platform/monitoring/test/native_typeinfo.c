/* idlc's TypeInformation of the monitoring topic types and the command records, for comparison with ours. */
#include <dds/dds.h>
#include <string.h>

#include "Monitoring.h"

/* Maps a short type name to the topic descriptor that idlc generated and hands out its serialized
   type information as a pointer and a byte count. The pointer refers to the descriptor's own data,
   so the caller must not free it. An unknown name returns 0 and leaves both outputs unwritten. */
int qelmonitoring_native_type_information(const char *type, const unsigned char **data, unsigned *size)
{
    const dds_topic_descriptor_t *d = strcmp(type, "Event") == 0      ? &DDS_Monitoring_Event_desc
                                      : strcmp(type, "Periodic") == 0 ? &DDS_Monitoring_Periodic_desc
                                      : strcmp(type, "Logging") == 0  ? &DDS_Monitoring_Logging_desc
                                      : strcmp(type, "ServiceRequest") == 0 ? &DDS_Monitoring_ServiceRequest_desc
                                      : strcmp(type, "MonitoringCommand") == 0 ? &DDS_Monitoring_MonitoringCommand_desc
                                      : strcmp(type, "MonitoringCommandAck") == 0 ? &DDS_Monitoring_MonitoringCommandAck_desc
                                                                      : NULL;
    if (d == NULL) return 0;
    *data = d->type_information.data;
    *size = d->type_information.sz;
    return 1;
}
