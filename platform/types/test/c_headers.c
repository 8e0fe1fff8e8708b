/* The type system's public headers compile as C (plug-ins written in C include them). */
#include "vesk/types/cdr.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/print.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"
#include "vesk/types/typeplugin.h"

/* Declares a sequence of a small structure with the public macro, then copies one element in and
   reads it back, so the sequence interface is both compiled and run as C. */
typedef struct CPoint {
    DDS_Long x;
} CPoint;

static const DDS_SeqElementOps c_point_ops = {sizeof(CPoint), NULL, NULL, NULL};
DDS_SEQUENCE_DECLARE(CPointSeq, CPoint, &c_point_ops)

int types_c_headers_compile(void);
int types_c_headers_compile(void)
{
    CPointSeq seq = DDS_SEQUENCE_INITIALIZER;
    CPoint p = {3};
    /* The && order matters: the element is dereferenced only after the copy succeeded and the
       length is 1. */
    int ok = CPointSeq_from_array(&seq, &p, 1) && CPointSeq_get_length(&seq) == 1 &&
             CPointSeq_get_reference(&seq, 0)->x == 3;
    CPointSeq_finalize(&seq);
    return ok;
}
