#include "install/helper_files.h"

namespace fanhelper {

// Only macOS marks downloaded files with a quarantine attribute.
void removeQuarantine(const std::string&) {}

}  // namespace fanhelper
