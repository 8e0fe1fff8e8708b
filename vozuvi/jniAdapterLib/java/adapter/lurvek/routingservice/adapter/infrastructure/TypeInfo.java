package lurvek.routingservice.adapter.infrastructure;

/** Type of a stream: its name and its representation (a lurvek.dds.typecode.TypeCode). */
public class TypeInfo {
    private final String typeName;
    private final Object typeRepresentation;

    public TypeInfo(String typeName, Object typeRepresentation) {
        this.typeName = typeName;
        this.typeRepresentation = typeRepresentation;
    }

    public String getTypeName() { return typeName; }

    public Object getTypeRepresentation() { return typeRepresentation; }
}
