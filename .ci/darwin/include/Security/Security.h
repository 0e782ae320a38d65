#pragma once
// The part of the Security framework's code signing services the daemon
// calls to check a peer's signature (a guest found by its audit token, a
// requirement made from text, the validity check against it), declared from
// Apple's documented prototypes for the compile check only; the real build
// uses the SDK.
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt32 OSStatus;
typedef UInt32 SecCSFlags;
typedef struct __SecCode* SecCodeRef;
typedef struct __SecRequirement* SecRequirementRef;

enum {
    errSecSuccess = 0,
    errSecCSUnsigned = -67062,
    errSecCSReqFailed = -67050,
};

enum {
    kSecCSDefaultFlags = 0,
};

extern const CFStringRef kSecGuestAttributeAudit;

OSStatus SecCodeCopyGuestWithAttributes(SecCodeRef host, CFDictionaryRef attributes,
                                        SecCSFlags flags, SecCodeRef* guest);
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags,
                                        SecRequirementRef* requirement);
OSStatus SecCodeCheckValidity(SecCodeRef code, SecCSFlags flags, SecRequirementRef requirement);

#ifdef __cplusplus
}
#endif
