#pragma once

namespace fanhelper {

/// Gives the calling thread a name that debuggers, crash reports and process
/// listings show (at most 15 characters are kept). Failures are ignored.
void nameThisThread(const char* name);

}  // namespace fanhelper
