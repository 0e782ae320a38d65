#pragma once
// GoogleTest reads the deployment target from here on Apple platforms.
#define MAC_OS_X_VERSION_MIN_REQUIRED 140000
#define MAC_OS_X_VERSION_MAX_ALLOWED 140000
