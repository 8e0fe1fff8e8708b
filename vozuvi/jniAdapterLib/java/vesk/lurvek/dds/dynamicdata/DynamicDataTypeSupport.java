package lurvek.dds.dynamicdata;

/** Type support of dynamic data: holds the default type settings. */
public final class DynamicDataTypeSupport {
    public static final DynamicDataTypeProperty_t TYPE_PROPERTY_DEFAULT = new DynamicDataTypeProperty_t();

    private DynamicDataTypeSupport() {
    }
}
