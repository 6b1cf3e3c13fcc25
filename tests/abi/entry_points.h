/* The entry points that the ABI's function tables hold, and the conversions
 * between them and the object pointers in which the tables (and dlsym) hand
 * them out: POSIX makes the two of the same representation, which ISO C
 * cannot cast, so the bytes are copied. */
#ifndef QRT_ENTRY_POINTS_H
#define QRT_ENTRY_POINTS_H

#include <string.h>

#include "quillmar_abi.h"

/* An entry of a guest contract's native table, and of a host contract's. */
typedef void (*GuestEntry)(GuestContractInstance, const void*, void*, AbiError*);
typedef void (*HostEntry)(const void*, const void*, void*, AbiError*);

/* The function of type `type` that the object pointer `pointer` holds. */
#define AS_FUNCTION(type, pointer)   \
    __extension__({                  \
        type f_;                     \
        const void* p_ = (pointer);  \
        memcpy(&f_, &p_, sizeof f_); \
        f_;                          \
    })
/* The object pointer that holds the function (an lvalue) `function`. */
#define AS_POINTER(function)                 \
    __extension__({                          \
        const void* p_;                      \
        memcpy(&p_, &(function), sizeof p_); \
        p_;                                  \
    })

#endif
