#pragma once
// The power-source types IOPSGetProvidingPowerSourceType answers with, as
// Apple documents them, for the compile check only; the real build uses the
// SDK.

#define kIOPMACPowerKey "AC Power"
#define kIOPMBatteryPowerKey "Battery Power"
#define kIOPMUPSPowerKey "UPS Power"
