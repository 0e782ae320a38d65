// Reaches into a folder beside it: the layer check must refuse this.
#include "daemon/server/request_handler.h"
#include "install/installed_daemon.h"
#include "local.h"
#include "platform/text.h"
