#pragma once
#include "src/canal/c.h"
