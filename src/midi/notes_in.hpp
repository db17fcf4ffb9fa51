#pragma once

// The shared records this module takes: notes of a sketched pattern and the drum roles.

#include "records/enumerations.hpp"
#include "records/notes.hpp"
