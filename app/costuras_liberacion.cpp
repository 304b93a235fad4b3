#include "app/costuras.h"

namespace cascaron {

// The release program trusts only what it was built with.
Costuras costuras() { return {}; }

}  // namespace cascaron
