package lurvek.dds.dynamicdata;

import lurvek.dds.typecode.TypeCode;

/** A sample of a type known at run time. */
public final class DynamicData {
    public static final DynamicDataProperty_t PROPERTY_DEFAULT = new DynamicDataProperty_t();

    private final TypeCode typeCode;

    public DynamicData(TypeCode typeCode, DynamicDataProperty_t property) {
        if (typeCode == null) {
            throw new IllegalArgumentException("null type code");
        }
        this.typeCode = typeCode;
    }

    public TypeCode get_type() {
        return typeCode;
    }
}
