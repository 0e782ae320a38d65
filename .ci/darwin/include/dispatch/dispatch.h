#pragma once
// The part of libdispatch the power notices use, declared from Apple's
// documented prototypes for the compile check only. In C++ without
// Objective-C every dispatch type is a pointer to a struct derived from
// dispatch_object_s, which is what dispatch_release takes.
#ifdef __cplusplus
extern "C" {
typedef struct dispatch_object_s {
} * dispatch_object_t;
typedef struct dispatch_queue_s : public dispatch_object_s{} * dispatch_queue_t;
typedef struct dispatch_queue_attr_s : public dispatch_object_s{} * dispatch_queue_attr_t;
#else
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef void* dispatch_object_t;
#endif

#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)0)

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
void dispatch_release(dispatch_object_t object);

#ifdef __cplusplus
}
#endif
