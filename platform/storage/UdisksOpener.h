#pragma once
// The privileged opener of the desktop program (DeviceAccess.h): udisks2 opens the block device
// read-only on the user's behalf (Block.OpenDevice over the system bus) once polkit allowed it, asking
// the user through the desktop's authentication agent where the policy wants that.

#include <string>

#include "storage/DeviceAccess.h"

namespace storage {

// A descriptor of devicePath (a /dev path) opened read-only by udisks2, or -1 with the reason in
// *refusal: udisks2 or polkit said no, or udisks2 could not be asked (no system bus, udisks2 not
// installed or not running).
int OpenThroughUdisks(const std::string& devicePath, PrivilegedRefusal* refusal);

}  // namespace storage
