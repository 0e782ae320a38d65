#pragma once
// The system power messages an IORegisterForSystemPower callback receives,
// from Apple's documented values (iokit_common_msg: 0xe0000000 | code), for
// the compile check only.
#define kIOMessageCanSystemSleep 0xe0000270u
#define kIOMessageSystemWillSleep 0xe0000280u
#define kIOMessageSystemWillNotSleep 0xe0000290u
#define kIOMessageSystemHasPoweredOn 0xe0000300u
#define kIOMessageSystemWillPowerOn 0xe0000320u
