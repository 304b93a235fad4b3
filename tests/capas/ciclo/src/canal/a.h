#pragma once
#include "src/canal/b.h"
