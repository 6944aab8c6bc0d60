#pragma once

// The table-key hash is shared by the lock engine and the table model and lives with the common services.
#include "lib_common/tablekeyhash.h"
