// Reaches into a folder beside it: the layer check must refuse this.
#include "daemon/request_handler.h"
#include "install/installed_daemon.h"
#include "platform/text.h"
#include "local.h"
