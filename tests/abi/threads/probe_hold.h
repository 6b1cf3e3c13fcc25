/* The argument of the native probe's function 2 (native_probe.c), which
 * reloads.c passes by address: the call sets `entered`, waits until
 * `release` is set, then looks probe.threads@1 up through `host` into
 * `found`. */
#ifndef QRT_PROBE_HOLD_H
#define QRT_PROBE_HOLD_H

#include "quillmar_abi.h"

typedef struct ProbeHold {
    const HostApi* host;
    int entered; /* atomic */
    int release; /* atomic */
    GuestContractHandle found;
} ProbeHold;

#endif
