#pragma once
// The status snapshot carries bank discovery's own record.

#include "audio/discovery/bank_status.hpp"
