#include "src/lib.h"

int main() { return tl::run(); }
