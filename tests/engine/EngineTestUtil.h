#pragma once
#include "ScopedEnv.h"
#include "TestTime.h"
