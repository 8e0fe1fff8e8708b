/* The tests' stand-in for the storage-utilities library "qelstorageutils" that a converter's csv
 * output loads: the test storage library with the entry point "CsvStorageWriter_get_storage_writer".
 * It writes what it was given into the directory of "qel.recording.utils_storage.output_dir_path":
 *   "properties"   one "<name>=<value>" line per property, in the order received
 * and stores every sample there in the test storage's own files ("streams", "stream<index>"). */
#include "test_storage.c"

TS_EXPORT QEL_RecordingServiceStorageWriter *CsvStorageWriter_get_storage_writer(
    const QEL_RoutingServiceProperties *properties)
{
    const char *directory = lookup(properties, "qel.recording.utils_storage.output_dir_path");
    if (directory == NULL || strlen(directory) >= TS_PATH_MAX) {
        return NULL;
    }
    char path[TS_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/properties", directory);
    FILE *out = fopen(path, "w");
    if (out == NULL) {
        return NULL;
    }
    for (DDS_Long i = 0; properties != NULL && i < properties->count; ++i) {
        const QEL_RoutingServiceNameValue *p = &properties->properties[i];
        fprintf(out, "%s=%s\n", p->name, p->value != NULL ? p->value : "");
    }
    fclose(out);
    QEL_RoutingServiceProperties own;
    QEL_RoutingServiceProperties_initialize(&own);
    QEL_RoutingServiceProperties_add(&own, "qel.test_storage.directory", directory);
    QEL_RecordingServiceStorageWriter *writer = TestStorage_create_writer(&own);
    QEL_RoutingServiceProperties_finalize(&own);
    return writer;
}
