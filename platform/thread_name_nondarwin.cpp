#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/thread_name.h"

namespace fanhelper {

// Linux keeps 15 characters and refuses a longer name outright.
void nameThisThread(const char* name) {
    const std::string kept(name, strnlen(name, 15));
    (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace fanhelper
