/* The administration header of the routing service library compiles as C and its functions are
 * callable from C (a program written in C uses the launcher's library the same way). */
#include "vozuvi/serviceLib/routing_service_admin.h"

int routing_service_admin_header_from_c(void);

int routing_service_admin_header_from_c(void)
{
    QEL_RoutingServiceHeapSnapshotProperty property = {NULL, "c", 0};
    DDS_Boolean exit_flag = DDS_BOOLEAN_TRUE; /* already set: the loop returns at once */
    if (!QEL_RoutingService_execute_heap_snapshot_loop(&property, 1, &exit_flag)) {
        return 0;
    }
    QEL_RoutingServiceLogger_log_with_mask(QEL_LOG_BIT_EXCEPTION, 1, "from C: %s %d", "value", 42);
    return QEL_RoutingService_start(NULL) == DDS_BOOLEAN_FALSE; /* refused, not crashed */
}
