#pragma once
#include "src/canal/a.h"
