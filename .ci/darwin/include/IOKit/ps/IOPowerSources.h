#pragma once
// The part of IOKit's power-source interface the power notices read (which
// source the machine draws its power from, and the notify(3) name posted when
// that changes), declared from Apple's documented prototypes for the compile
// check only; the real build uses the SDK.
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// Notify(3) name: posted when the providing power source changes (an adapter
// plugged in or pulled, a UPS taking over).
#define kIOPSNotifyPowerSource "com.apple.system.powersources.source"

// A snapshot of the power sources; the caller releases it with CFRelease.
CFTypeRef IOPSCopyPowerSourcesInfo(void);
// kIOPMACPowerKey, kIOPMBatteryPowerKey or kIOPMUPSPowerKey, as a string the
// snapshot owns (not released by the caller).
CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef snapshot);

#ifdef __cplusplus
}
#endif
