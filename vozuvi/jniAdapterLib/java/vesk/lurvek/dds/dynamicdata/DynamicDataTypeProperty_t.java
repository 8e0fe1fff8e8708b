package lurvek.dds.dynamicdata;

/** Settings of a dynamic-data type support (the defaults only). */
public final class DynamicDataTypeProperty_t {
}
