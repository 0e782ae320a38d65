#include <pthread.h>

#include "platform/thread_name.h"

namespace fanhelper {

// Darwin names only the calling thread.
void nameThisThread(const char* name) {
    (void)pthread_setname_np(name);
}

}  // namespace fanhelper
