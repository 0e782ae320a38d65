#pragma once
// The part of notify(3) the thermal pressure notices use, declared from
// Apple's documented prototypes for the compile check only.
#include <dispatch/dispatch.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOTIFY_STATUS_OK 0

typedef void (^notify_handler_t)(int token);

uint32_t notify_register_dispatch(const char* name, int* out_token, dispatch_queue_t queue,
                                  notify_handler_t handler);
uint32_t notify_get_state(int token, uint64_t* state64);
uint32_t notify_cancel(int token);

#ifdef __cplusplus
}
#endif
