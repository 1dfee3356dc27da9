#pragma once
// The privileged opener of the desktop program (DeviceAccess.h): udisks2 opens the block device
// read-only on the user's behalf (Block.OpenDevice over the system bus) once polkit allowed it, asking
// the user through the desktop's authentication agent where the policy wants that.

#include <string>

namespace storage {

// A descriptor of devicePath (a /dev path) opened read-only by udisks2, or -1 with the reason in
// *refusal (udisks2 or polkit said no, no system bus, no udisks2).
int OpenThroughUdisks(const std::string& devicePath, std::string* refusal);

}  // namespace storage
