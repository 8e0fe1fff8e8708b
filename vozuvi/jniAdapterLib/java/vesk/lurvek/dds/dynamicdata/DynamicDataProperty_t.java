package lurvek.dds.dynamicdata;

/** Settings of a dynamic-data sample (the defaults only). */
public final class DynamicDataProperty_t {
}
